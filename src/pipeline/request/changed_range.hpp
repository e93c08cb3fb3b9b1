// ChangedRange: one hunk of the analysed change, the unit that change
// collection hands to core fragments, seed weights, priors and rendering.
// It is the zero-context hunk record the git layer reads.
#pragma once

#include "git/diff.hpp"

namespace tavolin::pipeline {

// path: absolute path of the changed file; new_start/new_count: the new side
// (count 0 for a pure deletion); old_start/old_count: the old side. An
// untracked file is one range with new_start 1, new_count its line count and
// both old fields 0.
using ChangedRange = git::DiffHunk;

}  // namespace tavolin::pipeline
