/*
 * Walks outward from each seed level by level and returns the nodes reached, with hops and value.
 * ego_reach checks its input, then splits the seeds over TBB workers; each worker thread has its
 * own Walker, and each seed writes only its own slot of the result, so no locking is needed. A
 * Walker's arrays must be back in their unreached state before the next seed, which collect sees
 * to at the end of each walk.
 */
#include "graph/ego.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "resource/run_budget.hpp"

namespace tavolin::graph {
namespace {

constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max();

// Node-count arrays owned by one worker and reused from seed to seed; only the
// entries a walk touched are reset afterwards.
class Walker {
 public:
  explicit Walker(size_t node_count) : hops_(node_count, kUnreached), values_(node_count, 0.0) {}

  std::vector<EgoReach> walk(const CsrAdjacency& forward, const CsrAdjacency& reverse, uint32_t depth,
                             EgoSeed seed) {
    reach(seed.node, 0, seed.value);
    frontier_.assign(1, seed.node);
    for (uint32_t level = 1; level <= depth && !frontier_.empty(); ++level) {
      next_.clear();
      for (uint32_t x : frontier_) {
        double g = values_[x];
        visit_row(forward, x, level, g);
        visit_row(reverse, x, level, g);
      }
      frontier_.swap(next_);
    }
    return collect();
  }

 private:
  void reach(uint32_t node, uint32_t hops, double value) {
    hops_[node] = hops;
    values_[node] = value;
    touched_.push_back(node);
  }

  // The first visit fixes a node's hops; later visits in the same level can only raise its value.
  // From a seed of 1.0, paths 0.5 x 0.4 = 0.2 and 0.6 x 0.5 = 0.3 to one node leave 0.3, while a
  // longer path is ignored however heavy.
  void visit_row(const CsrAdjacency& adj, uint32_t x, uint32_t level, double g) {
    for (uint32_t i = adj.row_begin(x); i < adj.row_end(x); ++i) {
      uint32_t y = adj.columns[i];
      double t = g * adj.weights[i];
      if (hops_[y] == kUnreached) {
        reach(y, level, t);
        next_.push_back(y);
      } else if (hops_[y] == level && t > values_[y]) {
        values_[y] = t;
      }
    }
  }

  std::vector<EgoReach> collect() {
    std::sort(touched_.begin(), touched_.end());
    std::vector<EgoReach> out;
    out.reserve(touched_.size());
    // Resetting just the touched entries ties the cost of a walk to its reach, not to the size of
    // the graph.
    for (uint32_t n : touched_) {
      out.push_back({n, hops_[n], values_[n]});
      hops_[n] = kUnreached;
      values_[n] = 0.0;
    }
    touched_.clear();
    return out;
  }

  std::vector<uint32_t> hops_;
  std::vector<double> values_;
  std::vector<uint32_t> touched_, frontier_, next_;
};

}  // namespace

std::vector<std::vector<EgoReach>> ego_reach(const CsrAdjacency& forward, const CsrAdjacency& reverse,
                                             uint32_t depth, std::span<const EgoSeed> seeds) {
  size_t node_count = forward.node_count;
  if (reverse.node_count != node_count) throw std::logic_error("ego walk over adjacencies of different graphs");
  for (const EgoSeed& s : seeds)
    if (s.node >= node_count) throw std::logic_error("ego seed outside the node table");

  std::vector<std::vector<EgoReach>> result(seeds.size());
  tbb::enumerable_thread_specific<Walker> walkers([node_count] { return Walker(node_count); });
  // A stopped run leaves the seeds not yet walked without reach.
  const resource::BudgetHandle budget = resource::current_budget();
  // Isolation keeps a thread that waits here from picking up unrelated outer tasks.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, seeds.size()), [&](const tbb::blocked_range<size_t>& r) {
      // The budget was read on the calling thread and is installed here because this body may run
      // on another.
      resource::BudgetScope installed(budget);
      Walker& walker = walkers.local();
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (!resource::check_every(i - r.begin(), 16)) return;
        result[i] = walker.walk(forward, reverse, depth, seeds[i]);
      }
    });
  });
  return result;
}

}  // namespace tavolin::graph
