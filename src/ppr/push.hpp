// Approximate personalised PageRank by residual pushes over one direction of
// the graph, with hard work limits and deadline polls, and the proximity
// priors that lift fragments near the changed lines.
#pragma once

#include <cstdint>
#include <ranges>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/core_fragments.hpp"
#include "env/settings.hpp"
#include "graph/project_graph.hpp"
#include "pipeline/request/changed_range.hpp"
#include "scoring/orders.hpp"

namespace tavolin::ppr {

struct PprResult {
  std::vector<double> estimates;  // one per node
  uint64_t pushes = 0;
  bool truncated = false;  // stopped with residual left (work limit, deadline or cancel)
};

// The seeds that are nodes of the index (a view over the seed set).
inline auto seeds_in_graph(const types::FragmentIdSet& seeds, const graph::NodeIndex& node_index) {
  return seeds | std::views::filter([&node_index](const types::FragmentId& id) { return node_index.contains(id); });
}

// min(max_pushes, pushes_per_node * n): the counted pushes one run may make.
uint64_t max_work(size_t node_count, const env::PprSettings& settings = env::PprSettings::get());

// One push run. The start residual is spread over the core nodes by their
// seed weights (default_seed_weight for a seed without one) or evenly without
// a map; a settled share is (1 - alpha) of a residual. Polls the thread's
// budget every 4096 pushes.
PprResult forward_push(const graph::CsrAdjacency& transition, const types::FragmentIdSet& core,
                       const scoring::ScoreMap* seed_weights, double alpha, double epsilon,
                       const env::PprSettings& settings = env::PprSettings::get());

// Path text -> the changed lines of each of its ranges.
using ChangedRangeMap = std::unordered_map<std::string_view, std::vector<core::ChangedLines>>;
ChangedRangeMap changed_range_map(std::span<const pipeline::ChangedRange> ranges);

// (id, prior) for every non-core fragment of a changed file, in fragment
// order: prior_weight / (distance / h + 1), h the half decay of its kind.
std::vector<std::pair<types::FragmentId, double>> proximity_priors(
    std::span<const types::Fragment> fragments, const types::FragmentIdSet& core, const ChangedRangeMap& ranges,
    const env::FilteringSettings& settings = env::FilteringSettings::get());

}  // namespace tavolin::ppr
