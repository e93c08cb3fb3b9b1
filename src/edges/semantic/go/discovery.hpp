// The Go discover step: the Go candidates in a changed Go file's directory,
// and those joined to the changed files by imports in either direction, over
// at most two passes. Package names and import segments compare lower-cased.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"
#include "edges/import_facts.hpp"

namespace tavolin::edges::semantic::go {

// A Go file's package and the last segment of each of its imports, both
// lower-cased once, as discovery compares them.
struct GoFileFacts {
  std::string package;
  std::unordered_set<std::string> imported_packages;
  bool operator==(const GoFileFacts&) const = default;
};

// The text's facts; none without a package clause. The rule.
std::optional<GoFileFacts> facts_of(std::string_view text);
// The same facts as the import-facts table keeps them: the package, then
// each import's segment; empty without a package clause (tested by
// GoDiscovery.RecordedFactsAreTheTextsFacts).
FileFacts recorded_facts(std::string_view text);

// The found candidates sorted by path; nothing without a changed Go file, or
// when the run stopped.
std::vector<CandidateEntry> discover_go_files(std::span<const CandidateEntry> changed,
                                              std::span<const CandidateEntry> candidates, Root root,
                                              ContentCache& cache);

}  // namespace tavolin::edges::semantic::go
