/*
 * Scores fragments by running the push from the core over the forward and the reverse adjacency in
 * parallel, then blending the two estimate vectors by node index and mapping them back to fragment
 * ids. Proximity priors come next and can raise a score or add one. The neighbours are chosen
 * last, because that step reads the finished scores. The road is consumed: its graph, admission
 * and build time pass into the result.
 */
#include "ppr/ppr_scorer.hpp"

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <optional>

namespace tavolin::graph {
namespace {

struct PushPair {
  ppr::PprResult forward, reverse;
};

// One half of the fork-join, with the request's budget on whichever thread runs it.
ppr::PprResult push_half(const CsrAdjacency& transition, const types::FragmentIdSet& core,
                         const scoring::ScoreMap& seed_weights, double alpha, const resource::BudgetHandle& budget) {
  // The optional lives in the function's own block, so an installed scope lasts until the push has
  // returned; a null budget installs nothing.
  std::optional<resource::BudgetScope> installed;
  if (budget) installed.emplace(budget);
  return ppr::forward_push(transition, core, &seed_weights, alpha, env::PprSettings::get().epsilon);
}

// The graph's node table is in FragmentId order, so its forward and reverse
// rows are the two transitions of the push.
PushPair push_both_ways(const ProjectGraph& graph, const types::FragmentIdSet& core,
                        const scoring::ScoreMap& seed_weights, double alpha, const resource::BudgetHandle& budget) {
  PushPair pair;
  // Isolation keeps a thread that waits for the other half from picking up unrelated outer tasks
  // in the middle of this call.
  tbb::this_task_arena::isolate([&] {
    // Each task writes its own member of the pair, so no lock is needed.
    tbb::parallel_invoke([&] { pair.forward = push_half(graph.forward, core, seed_weights, alpha, budget); },
                         [&] { pair.reverse = push_half(graph.reverse, core, seed_weights, alpha, budget); });
  });
  return pair;
}

// forward_blend * forward + (1 - forward_blend) * reverse, normalised to sum 1.
scoring::ScoreMap blended_scores(const ProjectGraph& graph, const PushPair& pair) {
  const double blend = env::PprSettings::get().forward_blend;
  std::vector<double> combined(graph.nodes->size());
  double sum = 0.0;
  for (size_t i = 0; i < combined.size(); ++i) {
    // Both vectors share the graph's node numbering. With a blend of 0.7, a forward 0.2 and a
    // reverse 0.4 give 0.14 + 0.12 = 0.26.
    combined[i] = blend * pair.forward.estimates[i] + (1.0 - blend) * pair.reverse.estimates[i];
    sum += combined[i];
  }
  scoring::ScoreMap scores;
  for (size_t i = 0; i < combined.size(); ++i) {
    // Combined values 0.3 and 0.1 become 0.75 and 0.25. A sum of zero is not divided by, and
    // values of zero get no entry, so a missing id means no score.
    double value = sum > 0.0 ? combined[i] / sum : combined[i];
    if (value > 0.0) scores.emplace((*graph.nodes)[i], value);
  }
  return scores;
}

// score = max(score, prior); a fragment without a score takes a positive prior.
void apply_priors(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                  std::span<const pipeline::ChangedRange> hunks, scoring::ScoreMap& scores) {
  // Runs after the normalisation, so the scores may sum to more than 1 afterwards. A score of 0.02
  // with a prior of 0.1 becomes 0.1, while a score of 0.3 stays.
  for (auto& [id, prior] : ppr::proximity_priors(fragments, core, ppr::changed_range_map(hunks))) {
    auto it = scores.find(id);
    if (it == scores.end()) {
      if (prior > 0.0) scores.emplace(std::move(id), prior);
    } else if (it->second < prior) {
      it->second = prior;
    }
  }
}

}  // namespace

scoring::ScoreResult ppr_score_on_road(scoring::GraphRoad road, const std::vector<types::Fragment>& fragments,
                                       const types::FragmentIdSet& core,
                                       std::span<const pipeline::ChangedRange> hunks,
                                       const scoring::ScoreMap& seed_weights, double alpha,
                                       const resource::BudgetHandle& budget) {
  scoring::ScoreResult result;
  const ProjectGraph& graph = road.graph;
  // Without nodes or a core the push is skipped and its counters keep their defaults; the priors
  // can still fill the empty score map.
  if (graph.nodes && !graph.nodes->empty() && !core.empty()) {
    PushPair pair = push_both_ways(graph, core, seed_weights, alpha, budget);
    result.scores = blended_scores(graph, pair);
    result.ppr_forward_pushes = pair.forward.pushes;
    result.ppr_backward_pushes = pair.reverse.pushes;
    // One truncated half is enough to mark the whole result.
    result.ppr_truncated = pair.forward.truncated || pair.reverse.truncated;
    if (result.ppr_truncated && budget) budget->record_limit(resource::LimitReason::DiffusionTruncated);
  }
  apply_priors(fragments, core, hunks, result.scores);
  // Must come before the move below, because `graph` refers into `road`.
  result.fragments = scoring::semantic_neighbours(fragments, core, result.scores, graph);
  result.graph = std::move(road.graph);
  result.admission = std::move(road.admission);
  result.graph_build_ms = road.graph_build_ms;
  return result;
}

scoring::ScoreResult score_with_ppr(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                                    std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                                    const scoring::ScoreMap& seed_weights, double alpha,
                                    const resource::BudgetHandle& budget) {
  return ppr_score_on_road(scoring::run_graph_road(fragments, core, repo_root, budget), fragments, core, hunks,
                           seed_weights, alpha, budget);
}

}  // namespace tavolin::graph

namespace tavolin::scoring {

ScoreResult PprScorer::score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                             std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                             const ScoreMap& seed_weights, const PathSet&,
                             const resource::BudgetHandle& budget) const {
  return graph::score_with_ppr(fragments, core, hunks, repo_root, seed_weights, alpha, budget);
}

}  // namespace tavolin::scoring
