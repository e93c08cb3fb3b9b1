// Lines elsewhere in the repository that still name a path the change deleted
// or renamed: imports of a removed module, links to a moved file, scripts
// that call an old name. Found by one fixed-string search for the paths,
// names and stems, then matched token by token against each target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "impact/analysis_context.hpp"
#include "impact/report.hpp"
#include "pipeline/scored_state.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::impact {

// The path-like tokens of a line that may name a file.
extern const util::Lazy<util::Regex> PATH_TOKEN_REGEX;

// A path a reference may still name, and what became of it.
struct StaleTarget {
  std::string path;
  std::string kind;  // "deleted", or "renamed to " and the new path
};

struct StaleReferences {
  std::vector<StaleReference> references;  // hit order
  uint64_t omitted = 0;                    // beyond 8 per target or 24 in all
};

// How well `token`, written in `referring`, names `target`: 0 as written,
// 1 relative to the referring file, 2 as a trailing module path, 3 by a file
// name no tracked file shares, 4 not at all.
uint8_t resolve_relative_path(std::string_view token, std::string_view referring, std::string_view target,
                              const std::unordered_set<std::string>& tracked_names);

// The head side of a range text ("A..B" gives B); none for a single
// revision or an empty head, which mean the working tree.
std::optional<std::string> head_revision(const std::optional<std::string>& range_text);

// The references to the run's deleted and renamed paths, searched at the
// range's head (else the working tree); `tracked` lists the repository's
// tracked files. Failures record "read_failed"; a stopped run ends the scan.
StaleReferences stale_references(const pipeline::ScoredState& run, const std::optional<std::string>& range_text,
                                 const std::vector<std::string>& tracked);

// The report's stale references and their omitted count, against the
// repository's tracked files (a failed listing records "read_failed").
void find_stale_references(const AnalysisContext& context, ImpactReport& report);

}  // namespace tavolin::impact
