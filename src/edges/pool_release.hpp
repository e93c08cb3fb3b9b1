// Builders keep small tables per fragment (vectors of names, references,
// links), hundreds of thousands of them on large trees. Freed one by one on
// the calling thread they hold up the edge stage's critical path; freed in
// blocks over the pool they cost a fraction of that.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <vector>

namespace tavolin::edges {

// Every item reset to a default one, its memory freed, in blocks over the
// pool; the vector keeps its size.
template <class T>
void release_over_pool(std::vector<T>& items) {
  constexpr size_t kItemsPerTask = 1024;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, items.size(), kItemsPerTask), [&](const auto& range) {
      for (size_t i = range.begin(); i != range.end(); ++i) items[i] = T();
    });
  });
}

}  // namespace tavolin::edges
