// Which changed files, and which files naming a changed definition, the
// analysis could not read in full (no grammar, a parse that timed out or
// broke, a file over the size cap or unreadable), so that the report can say
// where callers may hide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "impact/analysis_context.hpp"
#include "locate/file_parse_status.hpp"
#include "pipeline/scored_state.hpp"

namespace tavolin::impact {

using locate::FileParseStatus;

// The statuses of the changed files (repository-relative paths, in the run's
// order) that were not analysed in full, sorted by language (none first),
// then by path. Polls the run before each file; a stop keeps what was found.
std::vector<FileParseStatus> parse_file_status(const pipeline::ScoredState& run,
                                               const std::vector<std::string>& relative_changed);

// The statuses of the analysed files, other than the definition's own, that
// hold the definition's lower-cased name and share its runtime family, in
// the order of the context's identifier sets; unsorted. Polls the run before each file.
// `definition_path` is spelled as the fragments store it; an empty name names nothing.
std::vector<FileParseStatus> parse_caller_file_status(const AnalysisContext& context, std::string_view definition_path,
                                                      std::string_view lower_name);

}  // namespace tavolin::impact
