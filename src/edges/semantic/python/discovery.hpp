// The Python discover step: from the changed Python files, along imports in
// both directions (the modules a file imports, the files that import its
// module), for two hops over the candidates' texts.
#pragma once

#include <span>
#include <vector>

#include "edges/builder.hpp"

namespace tavolin::edges::semantic::python {

// The Python candidates found, in component order; changed files are never found.
std::vector<CandidateEntry> discover_python_files(std::span<const CandidateEntry> changed,
                                                  std::span<const CandidateEntry> candidates, Root root,
                                                  ContentCache& cache);

}  // namespace tavolin::edges::semantic::python
