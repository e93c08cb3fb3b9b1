// Result assembly: a scored state becomes the diff-context document, with or
// without a selection, completed with provenance, the completeness report,
// the run's counters and timings and the change lists.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pipeline/scored_state.hpp"
#include "render/diff_context.hpp"

namespace tavolin::pipeline {

using PathTextSet = std::unordered_set<std::string>;

// Selects under the budget and tau, then renders. Never fails.
render::DiffContext select_and_assemble(const ScoredState& state, std::optional<uint32_t> budget,
                                        std::optional<double> tau, bool no_content);

// The document of a state without fragments: no selection, counters or timings.
render::DiffContext assemble_unselected(const ScoredState& state);

// The relative texts of the changed files no fragment path equals.
PathTextSet changed_files_without_fragments(const std::string& root, const std::vector<std::string>& changed_files,
                                            const std::vector<types::Fragment>& fragments);

// The stems of the changed files' names that are long and distinctive enough.
std::vector<std::string> file_stems(const std::vector<std::string>& changed_files);

// What the limited-file predicate of a result knows: the answer's paths and
// the changed files' stems, with the run's reader for import-like lines.
struct StemIndex {
  std::string root;
  std::vector<std::string> stems;
  PathTextSet paths;
  std::shared_ptr<source::SourceReader> reader;
};

StemIndex stem_index(const ScoredState& state, const std::vector<types::Fragment>& selected);

// A limited file belongs to the answer when it is one of its paths, or a code
// file whose import-like lines name a changed file's stem.
bool imports_only_file(const StemIndex& index, const std::string& path);

// The completeness report's test of a limited file: imports_only_file's
// answer, with every limited file of the run read once and judged together
// at the first question; a file the run did not list is judged on its own.
resource::PathPredicate limited_file_filter(resource::BudgetHandle budget, StemIndex index);

// True when a line of `text` (cut as util::for_each_line cuts it) is import-like
// and names one of the stems as a whole word; false once the thread's run has
// stopped (checked quietly before each stem).
bool imports_name_a_stem(std::string_view text, const std::vector<std::string>& stems);

// The root-relative "/" text of a path, its whole text outside the root.
std::string relative_text(const std::string& root, std::string_view path);

}  // namespace tavolin::pipeline
