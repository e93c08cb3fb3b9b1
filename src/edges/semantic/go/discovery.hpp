// The Go discover step: the Go candidates in a changed Go file's directory,
// and those joined to the changed files by imports in either direction, over
// at most two passes. Package names and import segments compare lower-cased.
#pragma once

#include <span>
#include <vector>

#include "edges/builder.hpp"

namespace tavolin::edges::semantic::go {

// The found candidates sorted by path; nothing without a changed Go file, or
// when the run stopped.
std::vector<CandidateEntry> discover_go_files(std::span<const CandidateEntry> changed,
                                              std::span<const CandidateEntry> candidates, Root root,
                                              ContentCache& cache);

}  // namespace tavolin::edges::semantic::go
