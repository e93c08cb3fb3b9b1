#include "scoring/ego_scorer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "graph/ego.hpp"
#include "identifiers/identifiers.hpp"
#include "resource/run_budget.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::scoring {
namespace {

// The walk's start: file seeds that are graph nodes, by node number.
std::vector<graph::EgoSeed> sorted_seeds(const ScoreMap& file_seeds, const graph::NodeIndex& node_index) {
  std::vector<graph::EgoSeed> seeds;
  for (auto [node, weight] : seed_nodes(file_seeds, node_index)) seeds.push_back({node, weight});
  std::sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) { return a.node < b.node; });
  return seeds;
}

// Decayed reach summed in seed order, records in node order, so the sums
// never depend on thread timing.
ScoreMap walk_scores(const graph::ProjectGraph& graph, const ScoreMap& file_seeds, uint64_t graph_depth,
                     double per_hop_decay) {
  std::vector<graph::EgoSeed> seeds = sorted_seeds(file_seeds, *graph.node_index);
  if (seeds.empty()) return {};
  uint32_t depth = static_cast<uint32_t>(std::min<uint64_t>(graph_depth, std::numeric_limits<uint32_t>::max()));
  std::unordered_map<uint32_t, double> by_node;
  for (const auto& records : graph::ego_reach(graph.forward, graph.reverse, depth, seeds))
    for (const graph::EgoReach& r : records)
      by_node[r.node] += std::pow(per_hop_decay, static_cast<double>(r.hops)) * r.value;
  ScoreMap scores;
  scores.reserve(by_node.size());
  for (const auto& [node, score] : by_node) scores.emplace((*graph.nodes)[node], score);
  return scores;
}

// The core fragments' identifiers, lower-cased: the bonus ignores case.
types::IdentifierSet core_identifiers(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core) {
  std::vector<std::string> words;
  for (const types::Fragment& f : fragments)
    if (core.contains(f.id))
      for (std::string_view word : f.identifiers) words.push_back(util::unicode_lower(word));
  return types::IdentifierSet(std::span<const std::string>(words));
}

size_t shared_count(const types::IdentifierSet& a, const types::IdentifierSet& b) {
  const types::IdentifierSet& small = a.size() <= b.size() ? a : b;
  const types::IdentifierSet& large = a.size() <= b.size() ? b : a;
  return static_cast<size_t>(std::ranges::count_if(small, [&](std::string_view w) { return large.contains(w); }));
}

// Fragments whose identifiers are compared with the core's per pool task.
constexpr size_t kBonusGrain = 256;

// Reached fragments outside the core earn up to lexical_eps for identifiers
// shared with the core fragments, case ignored. The overlaps are counted on
// the pool and added in fragment order, so the scores never depend on timing.
void add_identifier_bonus(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                          const EgoSettings& settings, ScoreMap& scores) {
  // A stopped run adds no bonus to the fragments not yet compared, nor, when
  // it stopped before, gathers the core's words to compare with.
  const resource::BudgetHandle budget = resource::current_budget();
  if (!resource::check_every(0, 1)) return;
  types::IdentifierSet core_words = core_identifiers(fragments, core);
  if (core_words.empty() || settings.overlap_cap == 0) return;
  double cap = static_cast<double>(settings.overlap_cap);
  std::vector<ScoreMap::iterator> reached(fragments.size(), scores.end());
  std::vector<size_t> overlaps(fragments.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, fragments.size(), kBonusGrain), [&](const auto& range) {
      resource::BudgetScope installed(budget);
      if (!resource::check_every(0, 1)) return;
      for (size_t i = range.begin(); i < range.end(); ++i) {
        const types::Fragment& f = fragments[i];
        if (core.contains(f.id)) continue;
        reached[i] = scores.find(f.id);
        if (reached[i] == scores.end()) continue;
        overlaps[i] = identifiers::is_lower_case(f.identifiers)
                          ? shared_count(f.identifiers, core_words)
                          : shared_count(identifiers::lowered_set(f.identifiers), core_words);
      }
    });
  });
  for (size_t i = 0; i < fragments.size(); ++i)
    if (overlaps[i] > 0) reached[i]->second += settings.lexical_eps * std::min(static_cast<double>(overlaps[i]), cap) / cap;
}

}  // namespace

ScoreResult ego_scores_on_road(GraphRoad road, const std::vector<types::Fragment>& fragments,
                               const types::FragmentIdSet& core, uint64_t graph_depth, const EgoSettings& settings) {
  ScoreResult result;
  if (road.graph.nodes && !road.graph.nodes->empty()) {
    result.scores = walk_scores(road.graph, road.file_seeds, graph_depth, settings.per_hop_decay);
    add_identifier_bonus(fragments, core, settings, result.scores);
  }
  result.graph = std::move(road.graph);
  result.admission = std::move(road.admission);
  result.graph_build_ms = road.graph_build_ms;
  return result;
}

ScoreResult ego_score_on_road(GraphRoad road, const std::vector<types::Fragment>& fragments,
                              const types::FragmentIdSet& core, uint64_t graph_depth, const EgoSettings& settings) {
  ScoreResult result = ego_scores_on_road(std::move(road), fragments, core, graph_depth, settings);
  result.fragments = semantic_neighbours(fragments, core, result.scores, result.graph);
  return result;
}

ScoreResult ego_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                      edges::Root repo_root, const resource::BudgetHandle& budget, uint64_t graph_depth) {
  return ego_score_on_road(run_graph_road(fragments, core, repo_root, budget), fragments, core, graph_depth);
}

ScoreResult EgoScorer::score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                             std::span<const pipeline::ChangedRange>, edges::Root repo_root, const ScoreMap&,
                             const PathSet&, const resource::BudgetHandle& budget) const {
  return ego_score(fragments, core, repo_root, budget, graph_depth);
}

}  // namespace tavolin::scoring
