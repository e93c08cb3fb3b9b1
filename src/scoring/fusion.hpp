// The fusion modes "rrf" and "pit": two base rankings of one request, the
// graph-based "ego" scores and the lexical "bm25" scores, combined by
// reciprocal ranks or by a blend on a common scale reshaped to the "ego"
// distribution, and finished into one result on the "ego" graph.
#pragma once

#include <cstdint>

#include "env/settings.hpp"
#include "scoring/scorer.hpp"

namespace tavolin::scoring {

struct FusionInputs {
  ScoreResult ego;   // scores, graph, admission and timing; no candidate copies
  ScoreResult bm25;  // scores only
  types::FragmentIdSet ego_ids;   // the ids of the "ego" candidate list
  types::FragmentIdSet bm25_ids;  // the ids of the "bm25" candidate list
};

// "ego" with `graph_depth` on a finished road, then "bm25", on the calling
// thread in that order; the candidate lists are kept as id sets only.
FusionInputs fuse_base_rankings_on_road(GraphRoad road, const std::vector<types::Fragment>& fragments,
                                        const types::FragmentIdSet& core, uint64_t graph_depth);

// The graph road, then fuse_base_rankings_on_road.
FusionInputs fuse_base_rankings(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                                edges::Root repo_root, const resource::BudgetHandle& budget, uint64_t graph_depth);

// Sum of 1 / (k + rank) over both bases (each ranking only its own
// candidates), divided by the largest, core fragments at 1.0.
ScoreMap rrf_fuse(const FusionInputs& inputs, const types::FragmentIdSet& core, double k);

enum class PitTransformKind : uint8_t { Percentile, MaxNorm };
enum class PitShape : uint8_t { Quantile, Flat };

// Read at every call: exactly "maxnorm" / "flat" select those; anything else
// the defaults.
PitTransformKind pit_transform_kind();
PitShape pit_shape();

struct PitTransform {
  ScoreMap values;             // only for ids of the base's candidate list
  types::FragmentIdSet top;    // the first top_k candidates of the ranking
};

// One base on the common scale (the transform of TAVOLIN_PIT_TRANSFORM).
PitTransform pit_transform(const ScoreMap& scores, const types::FragmentIdSet& candidate_ids,
                           const types::FragmentIdSet& core, uint64_t agreement_top_k);

// The blend with its agreement bonus, then the shape of TAVOLIN_PIT_SHAPE.
ScoreMap pit_fuse(const FusionInputs& inputs, const types::FragmentIdSet& core, const env::PitSettings& settings);

// The fused result: candidates of either base list through the candidate-list
// steps on the "ego" graph, which with its admission and timing is kept.
ScoreResult finish_fused_scores(FusionInputs inputs, ScoreMap fused, const std::vector<types::Fragment>& fragments,
                                const types::FragmentIdSet& core);

ScoreResult rrf_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                      edges::Root repo_root, const resource::BudgetHandle& budget, uint64_t graph_depth, double k);

ScoreResult pit_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                      edges::Root repo_root, const resource::BudgetHandle& budget, uint64_t graph_depth,
                      const env::PitSettings& settings);

struct RrfScorer final : Scorer {
  uint64_t graph_depth = 2;
  double k = 60;

  RrfScorer(uint64_t depth, double rank_offset) : graph_depth(depth), k(rank_offset) {}
  ScoreResult score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                    std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                    const ScoreMap& seed_weights, const PathSet& discovered_paths,
                    const resource::BudgetHandle& budget) const override;
};

struct PitScorer final : Scorer {
  uint64_t graph_depth = 2;
  double blend = 0.65;
  double agreement_bonus = 0.1;
  uint64_t agreement_top_k = 20;

  PitScorer(uint64_t depth, const env::PitSettings& settings)
      : graph_depth(depth),
        blend(settings.blend),
        agreement_bonus(settings.agreement_bonus),
        agreement_top_k(settings.agreement_top_k) {}
  ScoreResult score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                    std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                    const ScoreMap& seed_weights, const PathSet& discovered_paths,
                    const resource::BudgetHandle& budget) const override;
};

}  // namespace tavolin::scoring
