// The "ppr" scorer: relevance diffused from the core fragments by
// personalised PageRank, pushed along the edges and against them in parallel
// and blended, then lifted near the changed lines by the proximity priors.
#pragma once

#include "ppr/push.hpp"
#include "scoring/scorer.hpp"

namespace tavolin::graph {

// Scores on a finished road. Both push runs carry `budget` (when not null) on
// their threads; a truncated run records "diffusion_truncated".
scoring::ScoreResult ppr_score_on_road(scoring::GraphRoad road, const std::vector<types::Fragment>& fragments,
                                       const types::FragmentIdSet& core,
                                       std::span<const pipeline::ChangedRange> hunks,
                                       const scoring::ScoreMap& seed_weights, double alpha,
                                       const resource::BudgetHandle& budget);

// The graph road, then ppr_score_on_road.
scoring::ScoreResult score_with_ppr(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                                    std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                                    const scoring::ScoreMap& seed_weights, double alpha,
                                    const resource::BudgetHandle& budget);

}  // namespace tavolin::graph

namespace tavolin::scoring {

struct PprScorer final : Scorer {
  double alpha = 0.6;

  explicit PprScorer(double a) : alpha(a) {}
  ScoreResult score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                    std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                    const ScoreMap& seed_weights, const PathSet& discovered_paths,
                    const resource::BudgetHandle& budget) const override;
};

}  // namespace tavolin::scoring
