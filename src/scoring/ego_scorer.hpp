// The "ego" scorer, the default mode: relevance by how few hops separate a
// fragment from the change, edges taken both ways with a decay per hop, plus
// a small bonus for identifiers shared with the core fragments.
#pragma once

#include <cstdint>

#include "scoring/ego_settings.hpp"
#include "scoring/scorer.hpp"

namespace tavolin::scoring {

// Scores on a finished road: the walk from the file seeds and the identifier
// bonus of reached fragments, with the road's graph; no candidate list.
ScoreResult ego_scores_on_road(GraphRoad road, const std::vector<types::Fragment>& fragments,
                               const types::FragmentIdSet& core, uint64_t graph_depth,
                               const EgoSettings& settings = EgoSettings::get());

// ego_scores_on_road, then the candidate list.
ScoreResult ego_score_on_road(GraphRoad road, const std::vector<types::Fragment>& fragments,
                              const types::FragmentIdSet& core, uint64_t graph_depth,
                              const EgoSettings& settings = EgoSettings::get());

// The graph road, then ego_score_on_road. Reads no ranges and no seed weights.
ScoreResult ego_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                      edges::Root repo_root, const resource::BudgetHandle& budget, uint64_t graph_depth);

struct EgoScorer final : Scorer {
  uint64_t graph_depth = 2;

  explicit EgoScorer(uint64_t depth) : graph_depth(depth) {}
  ScoreResult score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                    std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                    const ScoreMap& seed_weights, const PathSet& discovered_paths,
                    const resource::BudgetHandle& budget) const override;
};

}  // namespace tavolin::scoring
