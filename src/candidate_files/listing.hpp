// Candidate-file listing: the repository's files that the rest of the engine
// may consider besides the changed ones, from the analysed revision's tree,
// else git's index, else a walk (each link resolved once); admitted file by
// file and finally cleared of secret and ignored files. Never fails: problems
// become limit records in the run's budget or a fall-back to the next source.
#pragma once

#include <string>
#include <vector>

#include "candidate_files/admission.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::candidate_files {

// The walk stops collecting at this many admitted files.
inline constexpr size_t kWalkLimit = resource::kFixedStageSettings.candidate_walk_entries;

// Judges the analysed revision's tree for the request ahead of the listing,
// which then finds it (nothing without a revision reader).
void prepare_repository_files(const std::string& root, const std::vector<std::string>& path_filter);

// Candidate paths (the root joined with relative paths) in the order of the
// source that listed them.
std::vector<std::string> list_repository_files(const std::string& root, const ExcludedSet& excluded,
                                               const std::vector<std::string>& path_filter,
                                               resource::RunBudget& budget);

}  // namespace tavolin::candidate_files
