/*
 * Combines the ego and BM25 rankings of the same fragments into one score map and candidate list.
 * Both base rankings are computed first and held in FusionInputs; then either rrf_fuse adds
 * reciprocal ranks or pit_fuse blends normalised positions, and finish_fused_scores selects
 * candidates on the ego graph. Fusing only reads the inputs and finishing consumes them, so the
 * fused map must be ready before the inputs are moved.
 */
#include "scoring/fusion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "env/settings.hpp"
#include "scoring/bm25.hpp"
#include "scoring/ego_scorer.hpp"

namespace tavolin::scoring {
namespace {

// Pairs of a view, sorted in ranking order.
template <class Pairs>
std::vector<RankedPair> ranked(Pairs&& pairs) {
  std::vector<RankedPair> out;
  for (RankedPair p : pairs) out.push_back(p);
  std::stable_sort(out.begin(), out.end(), cmp_score_desc);
  return out;
}

bool same_bits(double a, double b) { return total_order_key(a) == total_order_key(b); }

// Calls on_group(i, j) for each run of bit-identical scores at positions i..j.
template <class OnGroup>
void for_each_tie_group(const std::vector<RankedPair>& sorted, OnGroup&& on_group) {
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && same_bits(sorted[j + 1].score, sorted[i].score)) ++j;
    on_group(i, j);
    i = j + 1;
  }
}

void divide_by_largest(ScoreMap& scores) {
  double largest = 0.0;
  for (const auto& entry : scores) largest = std::max(largest, entry.second);
  if (largest > 0.0)
    for (auto& entry : scores) entry.second /= largest;
}

// Also inserts core fragments that had no fused score.
void set_core_to_one(const types::FragmentIdSet& core, ScoreMap& scores) {
  for (const types::FragmentId& id : core) scores[id] = 1.0;
}

double value_or_zero(const ScoreMap& map, const types::FragmentId& id) {
  auto it = map.find(id);
  return it == map.end() ? 0.0 : it->second;
}

// The positive fused entries take, tie group by tie group, the reference
// score at their relative position: the best the largest, the worst the smallest.
ScoreMap quantile_shape(const ScoreMap& fused, const std::vector<double>& reference) {
  std::vector<RankedPair> entries = ranked(positive_outside(fused, nullptr));
  ScoreMap shaped;
  if (entries.empty()) return shaped;
  // With no reference scores to borrow, the fused values are kept as they are.
  if (reference.empty()) {
    for (const RankedPair& p : entries) shaped.emplace(*p.id, p.score);
    return shaped;
  }
  const double m = static_cast<double>(reference.size());
  const double n = static_cast<double>(entries.size());
  for_each_tie_group(entries, [&](size_t i, size_t j) {
    // A lone entry takes the largest reference score; the formula below would divide by zero for
    // it.
    size_t x = reference.size() - 1;
    if (entries.size() > 1) {
      // A tie group shares the midpoint of its positions. With 4 entries, the middle two tied, and
      // reference 0.1, 0.4, 0.8, the best has q = 1 and takes 0.8, the tied pair has q = (3 - 1.5)
      // / 3 = 0.5 and takes 0.4, and the last has q = 0 and takes 0.1.
      double q = ((n - 1.0) - static_cast<double>(i + j) / 2.0) / (n - 1.0);
      x = std::min(reference.size() - 1, static_cast<size_t>(std::round(q * (m - 1.0))));
    }
    for (size_t p = i; p <= j; ++p) shaped.emplace(*entries[p].id, reference[x]);
  });
  return shaped;
}

}  // namespace

FusionInputs fuse_base_rankings_on_road(GraphRoad road, const std::vector<types::Fragment>& fragments,
                                        const types::FragmentIdSet& core, uint64_t graph_depth) {
  FusionInputs inputs;
  inputs.ego = ego_scores_on_road(std::move(road), fragments, core, graph_depth);
  // Runs after the ego scores because it needs both them and the graph that came with them.
  inputs.ego_ids = ids_of(semantic_neighbour_refs(refs_of(fragments), core, inputs.ego.scores, inputs.ego.graph));
  inputs.bm25.scores = bm25_normalised_scores(fragments, core);
  inputs.bm25_ids = ids_of(bm25_candidates(fragments, core, inputs.bm25.scores));
  return inputs;
}

FusionInputs fuse_base_rankings(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                                edges::Root repo_root, const resource::BudgetHandle& budget, uint64_t graph_depth) {
  return fuse_base_rankings_on_road(run_graph_road(fragments, core, repo_root, budget), fragments, core, graph_depth);
}

// A fragment missing from one ranking simply gets nothing from it. With k = 60, first place in one
// and third in the other give 1/61 + 1/63, about 0.0323, while second place in just one gives
// 1/62, about 0.0161, or half as much after scaling. Tied scores still take consecutive ranks
// here.
ScoreMap rrf_fuse(const FusionInputs& inputs, const types::FragmentIdSet& core, double k) {
  ScoreMap fused;
  auto add_ranks = [&](const ScoreMap& scores, const types::FragmentIdSet& ids) {
    std::vector<RankedPair> entries = ranked(positive_in_base(scores, core, ids));
    for (size_t rank = 1; rank <= entries.size(); ++rank)
      fused[*entries[rank - 1].id] += 1.0 / (k + static_cast<double>(rank));
  };
  add_ranks(inputs.ego.scores, inputs.ego_ids);
  add_ranks(inputs.bm25.scores, inputs.bm25_ids);
  // Scaling comes before the core is set: if the core's 1.0 were already in the map, it could be
  // the largest value and leave the small reciprocal sums unscaled.
  divide_by_largest(fused);
  set_core_to_one(core, fused);
  return fused;
}

// Any value other than "maxnorm" selects the percentile transform.
PitTransformKind pit_transform_kind() {
  return env::kPitTransform.read() == "maxnorm" ? PitTransformKind::MaxNorm : PitTransformKind::Percentile;
}

PitShape pit_shape() {
  return env::kPitShape.read() == "flat" ? PitShape::Flat : PitShape::Quantile;
}

PitTransform pit_transform(const ScoreMap& scores, const types::FragmentIdSet& candidate_ids,
                           const types::FragmentIdSet& core, uint64_t agreement_top_k) {
  // Positions are counted among all these entries, candidates or not, so leaving a fragment out of
  // `candidate_ids` removes its value without lifting those ranked below it.
  std::vector<RankedPair> entries = ranked(positive_outside(scores, &core));
  PitTransform out;
  if (entries.empty()) return out;
  if (pit_transform_kind() == PitTransformKind::MaxNorm) {
    // The floor of the smallest normal double keeps the divisor from being zero or subnormal.
    double divisor = std::max(entries.front().score, std::numeric_limits<double>::min());
    for (const RankedPair& p : entries)
      if (candidate_ids.contains(*p.id)) out.values.emplace(*p.id, p.score / divisor);
  } else {
    const double n = static_cast<double>(entries.size());
    for_each_tie_group(entries, [&](size_t i, size_t j) {
      // Ties share their middle position. With 4 entries the best gets 1.0, a tie at positions 1
      // and 2 gets 1 - 3/8 = 0.625, and the last gets 1 - 6/8 = 0.25; the lowest possible value is
      // 1/n, so a ranked candidate stays above zero.
      double value = 1.0 - static_cast<double>(i + j) / (2.0 * n);
      for (size_t p = i; p <= j; ++p)
        if (candidate_ids.contains(*entries[p].id)) out.values.emplace(*entries[p].id, value);
    });
  }
  for (const RankedPair& p : entries) {
    // Only candidates use up a slot, and a limit of 0 leaves `top` empty, which rules out the
    // agreement bonus.
    if (out.top.size() >= agreement_top_k) break;
    if (candidate_ids.contains(*p.id)) out.top.insert(*p.id);
  }
  return out;
}

ScoreMap pit_fuse(const FusionInputs& inputs, const types::FragmentIdSet& core, const env::PitSettings& settings) {
  PitTransform e = pit_transform(inputs.ego.scores, inputs.ego_ids, core, settings.agreement_top_k);
  PitTransform b = pit_transform(inputs.bm25.scores, inputs.bm25_ids, core, settings.agreement_top_k);
  ScoreMap fused;
  auto blend_into = [&](const ScoreMap& source) {
    for (const auto& [id, value] : source) {
      // An id found in both maps got its full blend in the first pass, so the second adds only the
      // ids that BM25 alone has.
      if (fused.contains(id)) continue;
      // With a blend of 0.6, values 1.0 and 0.5 give 0.6 + 0.2 = 0.8; a fragment with only the
      // second value gets 0.2. The bonus is added on top and may lift the result above 1 until the
      // shaping below.
      double v = settings.blend * value_or_zero(e.values, id) + (1.0 - settings.blend) * value_or_zero(b.values, id);
      if (e.top.contains(id) && b.top.contains(id)) v += settings.agreement_bonus;
      fused.emplace(id, v);
    }
  };
  blend_into(e.values);
  blend_into(b.values);

  if (pit_shape() == PitShape::Flat) {
    divide_by_largest(fused);
    set_core_to_one(core, fused);
    return fused;
  }
  std::vector<double> reference;
  for (RankedPair p : positive_in_base(inputs.ego.scores, core, inputs.ego_ids)) reference.push_back(p.score);
  // quantile_shape expects ascending order.
  std::sort(reference.begin(), reference.end(), total_order_less);
  ScoreMap shaped = quantile_shape(fused, reference);
  // The other fragments now carry values from the ego scale, so the core takes its own ego scores
  // rather than 1.0; a core fragment without one is not added here.
  for (const types::FragmentId& id : core)
    if (auto it = inputs.ego.scores.find(id); it != inputs.ego.scores.end()) shaped[id] = it->second;
  return shaped;
}

ScoreResult finish_fused_scores(FusionInputs inputs, ScoreMap fused, const std::vector<types::Fragment>& fragments,
                                const types::FragmentIdSet& core) {
  FragmentRefs candidates = refs_of(fragments);
  // Drops fragments that neither base ranking chose before the fused scores are used to select
  // among the rest.
  std::erase_if(candidates, [&](const types::Fragment* f) {
    return !inputs.ego_ids.contains(f->id) && !inputs.bm25_ids.contains(f->id);
  });
  ScoreResult result;
  // Reads the graph and the fused scores, so it must run before both are moved into the result.
  result.fragments = copies_of(semantic_neighbour_refs(std::move(candidates), core, fused, inputs.ego.graph));
  result.graph = std::move(inputs.ego.graph);
  result.scores = std::move(fused);
  result.admission = std::move(inputs.ego.admission);
  result.graph_build_ms = inputs.ego.graph_build_ms;
  return result;
}

ScoreResult rrf_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                      edges::Root repo_root, const resource::BudgetHandle& budget, uint64_t graph_depth, double k) {
  FusionInputs inputs = fuse_base_rankings(fragments, core, repo_root, budget, graph_depth);
  ScoreMap fused = rrf_fuse(inputs, core, k);
  return finish_fused_scores(std::move(inputs), std::move(fused), fragments, core);
}

ScoreResult pit_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                      edges::Root repo_root, const resource::BudgetHandle& budget, uint64_t graph_depth,
                      const env::PitSettings& settings) {
  FusionInputs inputs = fuse_base_rankings(fragments, core, repo_root, budget, graph_depth);
  ScoreMap fused = pit_fuse(inputs, core, settings);
  return finish_fused_scores(std::move(inputs), std::move(fused), fragments, core);
}

ScoreResult RrfScorer::score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                             std::span<const pipeline::ChangedRange>, edges::Root repo_root, const ScoreMap&,
                             const PathSet&, const resource::BudgetHandle& budget) const {
  return rrf_score(fragments, core, repo_root, budget, graph_depth, k);
}

ScoreResult PitScorer::score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                             std::span<const pipeline::ChangedRange>, edges::Root repo_root, const ScoreMap&,
                             const PathSet&, const resource::BudgetHandle& budget) const {
  // Copies the scorer's own fields over the defaults, so these three values come from the scorer
  // and not from PitSettings.
  env::PitSettings settings;
  settings.blend = blend;
  settings.agreement_bonus = agreement_bonus;
  settings.agreement_top_k = agreement_top_k;
  return pit_score(fragments, core, repo_root, budget, graph_depth, settings);
}

}  // namespace tavolin::scoring
