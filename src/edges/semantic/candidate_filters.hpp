// What the discover steps of the Rust, JVM and Go builders share: the lazy
// filters that pick one language's files out of the candidate list and the
// set of changed paths under path identity.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "languages/extensions.hpp"

namespace tavolin::edges::semantic {

// Paths as their component keys: two texts of one file give one member.
using PathKeys = std::unordered_set<std::string>;
PathKeys path_keys(std::span<const CandidateEntry> entries);

// Yields, one at a time and in candidate order, a copy of each candidate
// whose extension is in the set and that is not among the excluded paths.
// Reads nothing; the candidates and the excluded set must outlive it.
class CandidateFilter {
 public:
  CandidateFilter(std::span<const CandidateEntry> candidates, const languages::ExtensionSet& extensions,
                  const PathKeys* excluded)
      : candidates_(candidates), extensions_(extensions), excluded_(excluded) {}
  // The next such candidate, or nothing once the list is exhausted.
  std::optional<CandidateEntry> next();

 private:
  std::span<const CandidateEntry> candidates_;
  const languages::ExtensionSet& extensions_;
  const PathKeys* excluded_;
  size_t at_ = 0;
};


}  // namespace tavolin::edges::semantic

namespace tavolin::edges::semantic::rust_lang {
// Rust candidates, changed files passed through.
CandidateFilter candidate_files(std::span<const CandidateEntry> candidates);
}  // namespace tavolin::edges::semantic::rust_lang

namespace tavolin::edges::semantic::jvm {
// Java, Kotlin and Scala candidates that are not changed files.
CandidateFilter candidate_files(std::span<const CandidateEntry> candidates, const PathKeys& changed);
}  // namespace tavolin::edges::semantic::jvm

namespace tavolin::edges::semantic::go {
// Go candidates that are not changed files.
CandidateFilter candidate_files(std::span<const CandidateEntry> candidates, const PathKeys& changed);
}  // namespace tavolin::edges::semantic::go
