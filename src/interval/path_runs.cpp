/*
 * Splits the fragment list into fixed blocks, lets each parallel task collect the accepted runs
 * that begin in its block, and joins the results in block order. A run belongs to the block
 * holding its first fragment, so one that crosses a boundary is still reported once and whole.
 */
#include "interval/path_runs.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace tavolin::interval {
namespace {

// Fragments per task; a block looks at the runs that start in it.
constexpr size_t kRunBlock = 4096;

bool same_path(const types::Fragment& a, const types::Fragment& b) {
  return a.id.path == b.id.path || a.id.path_view() == b.id.path_view();
}

bool starts_run(const std::vector<types::Fragment>& fragments, size_t i) {
  return i == 0 || !same_path(fragments[i], fragments[i - 1]);
}

// The runs that start in [from, to), each followed to its end, past `to` if need be.
void runs_starting_in(const std::vector<types::Fragment>& fragments, size_t from, size_t to,
                      const std::function<bool(std::string_view)>& accepts, std::vector<PathRun>& out) {
  // Skips the tail of a run begun in an earlier block. With a run at 4000 to 5000, block 0 follows
  // it to 5000, while block 1 starts at 4096 and moves on to 5000.
  size_t head = from;
  while (head < to && !starts_run(fragments, head)) ++head;
  while (head < to) {
    size_t end = head + 1;
    while (end < fragments.size() && same_path(fragments[end], fragments[head])) ++end;
    if (accepts(fragments[head].id.path_view())) out.push_back({head, end});
    head = end;
  }
}

}  // namespace

std::vector<PathRun> accepted_path_runs(const std::vector<types::Fragment>& fragments,
                                        const std::function<bool(std::string_view)>& accepts) {
  // Rounds up, so 4097 fragments make 2 blocks and an empty list makes none. Each task writes only
  // its own slot, which needs no lock.
  std::vector<std::vector<PathRun>> found((fragments.size() + kRunBlock - 1) / kRunBlock);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, found.size(), [&](size_t block) {
      const size_t from = block * kRunBlock;
      runs_starting_in(fragments, from, std::min(fragments.size(), from + kRunBlock), accepts, found[block]);
    });
  });
  std::vector<PathRun> runs;
  for (const std::vector<PathRun>& block : found) runs.insert(runs.end(), block.begin(), block.end());
  return runs;
}

}  // namespace tavolin::interval
