// The runs of one path in a fragment list (a file's fragments are adjacent)
// whose path a test accepts, found in blocks over the pool: a serial pass over
// a large tree's whole list, made only to find a few changed files in it, cost
// more than the rest of a stopped answer.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "types/fragment.hpp"

namespace tavolin::interval {

// Fragments [begin, end) of the list, all of one path, with other paths (or
// the list's ends) on both sides.
struct PathRun {
  size_t begin = 0;
  size_t end = 0;
};

// The runs whose path `accepts`, in list order. `accepts` is asked once per
// run, from the pool's threads at once, so it must only read.
std::vector<PathRun> accepted_path_runs(const std::vector<types::Fragment>& fragments,
                                        const std::function<bool(std::string_view)>& accepts);

}  // namespace tavolin::interval
