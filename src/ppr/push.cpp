/*
 * Computes personalised PageRank by local pushes, and priors for fragments near changed lines. A
 * push run starts with residual mass on the seed nodes and queues the nodes whose residual reaches
 * epsilon. Each step settles part of a node's residual into its estimate and spreads the rest
 * along its row, which may queue further nodes. The run ends when the queue is empty, or as
 * truncated at the work limit or when the budget poll says stop. The priors do not depend on the
 * push.
 */
#include "ppr/push.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "resource/run_budget.hpp"

namespace tavolin::ppr {
namespace {

constexpr uint64_t kPollPeriod = 4096;

// A FIFO of node numbers that never holds a node twice, so n slots suffice.
class NodeQueue {
 public:
  // At least one slot is kept, so the modulo in push and pop has a non-zero divisor even for an
  // empty graph.
  explicit NodeQueue(size_t n) : slots_(std::max<size_t>(n, 1)), queued_(n, 0) {}
  bool empty() const { return size_ == 0; }
  void push(uint32_t node) {
    if (queued_[node]) return;
    queued_[node] = 1;
    // The slots form a ring: with 4 slots, head 3 and size 2, the node goes to slot (3 + 2) % 4 =
    // 1.
    slots_[(head_ + size_++) % slots_.size()] = node;
  }
  uint32_t pop() {
    uint32_t node = slots_[head_];
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return node;
  }
  // pop leaves the mark set, so a node can be queued again only after this call.
  void release(uint32_t node) { queued_[node] = 0; }

 private:
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> queued_;
  size_t head_ = 0, size_ = 0;
};

// Seed nodes in ascending order, so the weight sum never depends on set order.
std::vector<std::pair<uint32_t, const types::FragmentId*>> seed_nodes_of(const graph::CsrAdjacency& transition,
                                                                         const types::FragmentIdSet& core) {
  std::vector<std::pair<uint32_t, const types::FragmentId*>> seeds;
  if (!transition.node_index) return seeds;
  for (const types::FragmentId& id : seeds_in_graph(core, *transition.node_index))
    seeds.emplace_back(transition.node_index->at(id), &id);
  std::sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return seeds;
}

// The start residual; empty when the weights sum to zero or less.
std::optional<std::vector<double>> start_residual(const graph::CsrAdjacency& transition,
                                                  const types::FragmentIdSet& core,
                                                  const scoring::ScoreMap* seed_weights,
                                                  const env::PprSettings& settings) {
  auto seeds = seed_nodes_of(transition, core);
  std::vector<double> residual(transition.node_count, 0.0);
  // No seed in the graph gives an all-zero residual, not the empty optional.
  if (seeds.empty()) return residual;
  if (seed_weights == nullptr) {
    for (const auto& seed : seeds) residual[seed.first] = 1.0 / static_cast<double>(seeds.size());
    return residual;
  }
  std::vector<double> weights;
  double total = 0.0;
  for (const auto& [node, id] : seeds) {
    auto it = seed_weights->find(*id);
    weights.push_back(it == seed_weights->end() ? settings.default_seed_weight : it->second);
    total += weights.back();
  }
  // The negated comparison also rejects a NaN total. Otherwise weights 3 and 1 start as 0.75 and
  // 0.25.
  if (!(total > 0.0)) return std::nullopt;
  for (size_t i = 0; i < seeds.size(); ++i) residual[seeds[i].first] = weights[i] / total;
  return residual;
}

uint32_t distance_to(const types::FragmentId& f, const std::vector<core::ChangedLines>& ranges) {
  uint32_t best = std::numeric_limits<uint32_t>::max();
  for (const core::ChangedLines& r : ranges) {
    // The gap in lines, 0 on overlap: a fragment at 10 to 20 is 5 away from a range at 25 to 30
    // and 4 away from one at 3 to 6.
    uint32_t d = f.end < r.first ? r.first - f.end : f.start > r.last ? f.start - r.last : 0;
    best = std::min(best, d);
  }
  return best;
}

}  // namespace

uint64_t max_work(size_t node_count, const env::PprSettings& settings) {
  uint64_t n = node_count;
  // Dividing first avoids overflow in the product below. With 10 pushes per node and a maximum of
  // 1000, 150 nodes exceed 100 and give 1000, while 50 nodes give 500.
  if (settings.pushes_per_node != 0 && n > settings.max_pushes / settings.pushes_per_node) return settings.max_pushes;
  return std::min(settings.max_pushes, settings.pushes_per_node * n);
}

PprResult forward_push(const graph::CsrAdjacency& transition, const types::FragmentIdSet& core,
                       const scoring::ScoreMap* seed_weights, double alpha, double epsilon,
                       const env::PprSettings& settings) {
  const size_t n = transition.node_count;
  PprResult result;
  result.estimates.assign(n, 0.0);
  std::optional<std::vector<double>> start = start_residual(transition, core, seed_weights, settings);
  if (!start) return result;
  std::vector<double>& residual = *start;

  NodeQueue queue(n);
  for (uint32_t u = 0; u < n; ++u)
    if (residual[u] >= epsilon) queue.push(u);
  const uint64_t limit = max_work(n, settings);

  while (!queue.empty()) {
    uint32_t u = queue.pop();
    // Checked with a node in hand, so reaching the limit as the queue runs empty is not a
    // truncation. The estimates settled so far are kept.
    if (result.pushes >= limit || !resource::poll_every(result.pushes, kPollPeriod, 0)) {
      result.truncated = true;
      return result;
    }
    // Released before the row is spread, so an edge back to the node itself can queue it again.
    queue.release(u);
    double r = residual[u];
    if (r < epsilon) continue;
    // With alpha 0.6 and a residual of 0.5, 0.2 is settled here and 0.3 is spread; an edge of
    // weight 1 in a row summing to 4 carries 0.075.
    result.estimates[u] += (1.0 - alpha) * r;
    // Cleared before the spreading, or the share arriving over a self-edge would be lost.
    residual[u] = 0.0;
    double total = transition.row_sums[u];
    // A node without outgoing weight passes nothing on, so its alpha share is dropped and the
    // estimates can sum to less than 1.
    if (total > 0.0) {
      for (uint32_t i = transition.row_begin(u); i < transition.row_end(u); ++i) {
        uint32_t v = transition.columns[i];
        residual[v] += alpha * r * transition.weights[i] / total;
        if (residual[v] >= epsilon) queue.push(v);
      }
    }
    ++result.pushes;
  }
  return result;
}

ChangedRangeMap changed_range_map(std::span<const pipeline::ChangedRange> ranges) {
  ChangedRangeMap map;
  // Ranges without a path are gathered under the empty key.
  for (const pipeline::ChangedRange& range : ranges)
    map[range.path ? std::string_view(*range.path) : std::string_view()].push_back(core::changed_lines(range));
  return map;
}

// Fragments per task of the priors.
constexpr size_t kPriorGrain = 1024;

std::vector<std::pair<types::FragmentId, double>> proximity_priors(std::span<const types::Fragment> fragments,
                                                                   const types::FragmentIdSet& core,
                                                                   const ChangedRangeMap& ranges,
                                                                   const env::FilteringSettings& settings) {
  // One slot per fragment lets the tasks write without a lock and keeps the output in fragment
  // order.
  std::vector<std::optional<double>> priors(fragments.size());
  // A stopped run gives no prior to the fragments not yet reached.
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, fragments.size(), kPriorGrain), [&](const auto& r) {
      // Worker threads need the caller's budget installed for the check below, which is made once
      // per block.
      resource::BudgetScope installed(budget);
      if (!resource::check_every(0, 1)) return;
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const types::Fragment& f = fragments[i];
        if (core.contains(f.id)) continue;
        auto it = ranges.find(f.id.path_view());
        if (it == ranges.end()) continue;
        double h = f.kind == types::FragmentKind::Definition ? settings.definition_proximity_half_decay
                                                               : settings.proximity_half_decay;
        // The prior is full at distance 0 and halves at distance h: with a weight of 0.5 and h of
        // 10, distance 10 gives 0.25 and distance 30 gives 0.125.
        priors[i] = settings.prior_weight / (static_cast<double>(distance_to(f.id, it->second)) / h + 1.0);
      }
    });
  });
  std::vector<std::pair<types::FragmentId, double>> out;
  for (size_t i = 0; i < fragments.size(); ++i)
    if (priors[i]) out.emplace_back(fragments[i].id, *priors[i]);
  return out;
}

}  // namespace tavolin::ppr
