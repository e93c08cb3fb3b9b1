#include "types/fragment_refs.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace tavolin::types {

FragmentRefs refs_of(std::span<const Fragment> fragments) {
  FragmentRefs refs;
  refs.reserve(fragments.size());
  for (const Fragment& f : fragments) refs.push_back(&f);
  return refs;
}

// Copied over the pool: a candidate list of tens of thousands of fragments
// copied on one thread held up every answer, a stopped one too.
std::vector<Fragment> copies_of(const FragmentRefs& fragments) {
  std::vector<Fragment> out(fragments.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, fragments.size(), 512), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) out[i] = *fragments[i];
    });
  });
  return out;
}

}  // namespace tavolin::types
