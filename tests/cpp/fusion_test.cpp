/*
 * Exercises the fusion of two ranked score lists, ego and bm25, into one result. Hand-made bases
 * pass through `base` and `fusion_inputs` into `rrf_fuse` or `pit_fuse`, whose scores are checked
 * as exact numbers; `finish_fused_scores` then turns such scores into the final fragment list. The
 * last test runs that whole path twice on one larger request, from separately computed bases and
 * from `fuse_base_rankings_on_road`, and expects equal results. Settings come from environment
 * variables in some tests, so a scoped override has to be alive when the call is made.
 */
#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "scoring/bm25.hpp"
#include "scoring/ego_scorer.hpp"
#include "scoring/fusion.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::scoring {
namespace {

using testing::fid;
using testing::frag;
using testing::score_of;

// A base result whose candidate list holds these ids and whose scores are these.
ScoreResult base(const ScoreMap& scores, const std::vector<types::FragmentId>& candidates) {
  ScoreResult r;
  r.scores = scores;
  for (const auto& id : candidates) {
    types::Fragment f;
    f.id = id;
    r.fragments.push_back(f);
  }
  return r;
}

// The two base results with the ids of their candidate lists.
FusionInputs fusion_inputs(ScoreResult ego, ScoreResult bm25) {
  FusionInputs in;
  // The id sets are filled before the moves below, because a moved-from result can no longer be
  // relied on to hold its fragments.
  for (const auto& f : ego.fragments) in.ego_ids.insert(f.id);
  for (const auto& f : bm25.fragments) in.bm25_ids.insert(f.id);
  in.ego = std::move(ego);
  in.bm25 = std::move(bm25);
  return in;
}

TEST(Rrf, ReciprocalRanksOfBothBasesNormalised) {
  auto x = fid("x.py"), y = fid("y.py"), z = fid("z.py"), core = fid("core.py");
  // The core fragment has the highest ego score but takes no rank: x is first in both lists and
  // gets 2/61, y is second in ego alone and gets 1/62. Dividing by the largest sum gives x 1.0 and
  // y 61/124; had core counted, y would be third.
  FusionInputs in = fusion_inputs(base({{x, 0.9}, {y, 0.5}, {core, 1.0}}, {x, y, core}),
                                  base({{x, 0.8}, {z, 0.7}}, {x}));  // z is not a bm25 candidate
  ScoreMap fused = rrf_fuse(in, {core}, 60);
  EXPECT_DOUBLE_EQ(score_of(fused, x), 1.0);
  EXPECT_NEAR(score_of(fused, y), 61.0 / 124.0, 1e-12);
  EXPECT_FALSE(fused.contains(z));
  EXPECT_DOUBLE_EQ(score_of(fused, core), 1.0);
}

TEST(Rrf, RankOffsetIsAtLeastOne) {
  {
    // Zero is raised to 1, the smallest offset, while a negative value is treated as no setting
    // and gives 60.
    test_support::ScopedEnv k("TAVOLIN_RRF_K", "0");
    EXPECT_DOUBLE_EQ(env::RrfSettings::from_env().k, 1.0);
  }
  test_support::ScopedEnv k("TAVOLIN_RRF_K", "-5");  // negative: the default
  EXPECT_DOUBLE_EQ(env::RrfSettings::from_env().k, 60.0);
}

TEST(Pit, PercentileTiesShareTheirMeanPosition) {
  auto a = fid("a"), b = fid("b"), c = fid("c"), d = fid("d");
  // Positions count from the lowest score up, divided by the number of scores. The tied a and b
  // hold positions 3 and 4, so both get 3.5 / 4 = 0.875; c gets 2 / 4 and d 1 / 4.
  ScoreMap scores{{a, 0.9}, {b, 0.9}, {c, 0.5}, {d, 0.1}};
  PitTransform t = pit_transform(scores, {a, b, c, d}, {}, 20);
  EXPECT_DOUBLE_EQ(t.values.at(a), 0.875);
  EXPECT_DOUBLE_EQ(t.values.at(b), 0.875);
  EXPECT_DOUBLE_EQ(t.values.at(c), 0.5);
  EXPECT_DOUBLE_EQ(t.values.at(d), 0.25);

  ScoreMap distinct{{a, 0.9}, {b, 0.5}, {c, 0.1}};
  // Ranking runs over all scores, candidates or not: b is second lowest of three, hence 2/3. The
  // top set of size 1 is drawn from the candidates only, so it holds b although a scores higher.
  PitTransform top_two = pit_transform(distinct, {b, c}, {}, 1);
  EXPECT_FALSE(top_two.values.contains(a));  // outside the candidate list: no value
  EXPECT_DOUBLE_EQ(top_two.values.at(b), 2.0 / 3.0);
  EXPECT_EQ(top_two.top, (types::FragmentIdSet{b}));
}

TEST(Pit, MaxNormDividesByTheLargestBaseEntry) {
  test_support::ScopedEnv transform("TAVOLIN_PIT_TRANSFORM", "maxnorm");
  auto a = fid("a"), b = fid("b");
  // The divisor is 0.8 from a, which is no candidate and gets no value itself: 0.2 / 0.8 = 0.25.
  PitTransform t = pit_transform({{a, 0.8}, {b, 0.2}}, {b}, {}, 20);
  EXPECT_DOUBLE_EQ(t.values.at(b), 0.25);
  EXPECT_FALSE(t.values.contains(a));
}

TEST(Pit, QuantileShapeTakesReferenceScoresByPosition) {
  std::vector<types::FragmentId> refs = {fid("e1"), fid("e2"), fid("e3"), fid("e4"), fid("e5")};
  ScoreMap ego_scores;
  // The references get the ego scores 0.1 to 0.5 in rising order. Core's 0.7 is not in the
  // candidate list, so it must not become a reference; otherwise b1 could be given 0.7 instead of
  // 0.5.
  for (size_t i = 0; i < refs.size(); ++i) ego_scores[refs[i]] = 0.1 * static_cast<double>(i + 1);
  auto core = fid("core");
  ego_scores[core] = 0.7;
  auto b1 = fid("b1"), b2 = fid("b2"), b3 = fid("b3");
  FusionInputs in = fusion_inputs(base(ego_scores, refs), base({{b1, 0.9}, {b2, 0.6}, {b3, 0.3}}, {b1, b2, b3}));
  env::PitSettings only_bm25;
  // With no ego share and no bonus, the fused score is the bm25 part alone. Top, middle and bottom
  // of the three bm25 entries then take the top, middle and bottom reference scores: 0.5, 0.3 and
  // 0.1.
  only_bm25.blend = 0.0;
  only_bm25.agreement_bonus = 0.0;
  ScoreMap fused = pit_fuse(in, {core}, only_bm25);
  EXPECT_DOUBLE_EQ(score_of(fused, b1), 0.5);
  EXPECT_DOUBLE_EQ(score_of(fused, b2), 0.3);
  EXPECT_DOUBLE_EQ(score_of(fused, b3), 0.1);
  EXPECT_DOUBLE_EQ(score_of(fused, core), 0.7);  // its raw ego score
  EXPECT_FALSE(fused.contains(refs[0]));         // fused to 0 with blend 0
}

TEST(Pit, AgreementBonusAndFlatShape) {
  test_support::ScopedEnv shape("TAVOLIN_PIT_SHAPE", "flat");
  auto x = fid("x"), y = fid("y"), core = fid("core");
  // Core is in neither base here, so the flat shape has to supply its 1.0 without any ego score.
  // Only x is in both lists and earns the agreement bonus, which makes it the largest sum and so
  // the divisor for y.
  FusionInputs in = fusion_inputs(base({{x, 0.9}, {y, 0.4}}, {x, y}), base({{x, 0.5}}, {x}));
  ScoreMap fused = pit_fuse(in, {core}, env::PitSettings{});
  // x: 0.65 + 0.35 + 0.1 = 1.1 becomes 1.0; y: 0.65 * 0.5 (percentile of 2nd of 2) / 1.1.
  EXPECT_DOUBLE_EQ(score_of(fused, x), 1.0);
  EXPECT_NEAR(score_of(fused, y), 0.65 * 0.5 / 1.1, 1e-12);
  EXPECT_DOUBLE_EQ(score_of(fused, core), 1.0);
}

TEST(FusedResult, KeepsEitherBasesCandidatesOnTheEgoGraph) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 2), frag("b.py", 1, 2), frag("c.py", 1, 2)};
  ScoreResult ego = base({{f[0].id, 1.0}}, {f[0].id});
  // The time and the graph are set on the ego side only, so finding them in the result shows which
  // base they were taken from.
  ego.graph_build_ms = 12.5;
  ego.graph = testing::road_of(f, {f[0].id}, {}).graph;
  FusionInputs in = fusion_inputs(std::move(ego), base({{f[1].id, 0.5}}, {f[1].id}));
  // c.py has a fused score of 0.2 but is in neither candidate list, so two fragments remain. The
  // graph still has its three nodes: dropping a fragment does not shrink it.
  ScoreResult r = finish_fused_scores(std::move(in), {{f[0].id, 1.0}, {f[1].id, 0.5}, {f[2].id, 0.2}}, f, {f[0].id});
  ASSERT_EQ(r.fragments.size(), 2u);
  EXPECT_EQ(r.fragments[1].id, f[1].id);
  EXPECT_EQ(r.graph_build_ms, 12.5);
  EXPECT_EQ(r.graph.node_count(), 3u);
  EXPECT_EQ(r.ppr_forward_pushes, 0u);
}

// A request of three files, one with more fragments than the per-file cap,
// a fragment nested in a core one, shared words and a chain of edges.
struct SmallRequest {
  std::vector<types::Fragment> fragments;
  types::FragmentIdSet core;
  std::vector<graph::RawEdge> edges;
};

SmallRequest small_request() {
  SmallRequest r;
  r.fragments = {frag("core.py", 1, 40, types::FragmentKind::Function, "alpha_term beta_term shared_word"),
                 frag("core.py", 5, 10, types::FragmentKind::Function, "alpha_term inner_word"),
                 frag("near.py", 1, 9, types::FragmentKind::Function, "alpha_term gamma_term")};
  // Ranges such as 10-15 and 20-25 never overlap, so the nesting rule leaves these 34 alone and
  // only the per-file cap can drop them. Every third one shares words with the core fragment, the
  // others have a word of their own.
  for (uint32_t i = 1; i <= 34; ++i)
    r.fragments.push_back(frag("many.py", i * 10, i * 10 + 5, types::FragmentKind::Function,
                               i % 3 == 0 ? "beta_term shared_word" : "other_word_" + std::to_string(i)));
  // Edges name nodes by their position in this list, so the sort must come before `node_of` and
  // the loop over n.
  std::sort(r.fragments.begin(), r.fragments.end(), fragment_id_less);
  r.core = {fid("core.py", 1, 40)};
  uint32_t core_node = testing::node_of(r.fragments, fid("core.py", 1, 40));
  // Each other fragment is tied straight to the core, with a weight that grows by 0.01 per
  // position, so no two edges weigh the same.
  for (uint32_t n = 0; n < r.fragments.size(); ++n)
    if (n != core_node) r.edges.push_back(testing::edge(core_node, n, 0.2 + 0.01 * n, graph::EdgeCategory::Semantic));
  return r;
}

// The fused result made the plain way: both base results with copied
// candidate lists, their ids taken from the copies.
ScoreResult reference_fused(const SmallRequest& r, bool rrf) {
  ScoreResult ego = ego_score_on_road(testing::road_of(r.fragments, r.core, r.edges), r.fragments, r.core, 2);
  FusionInputs in = fusion_inputs(std::move(ego), bm25_score(r.fragments, r.core));
  ScoreMap fused = rrf ? rrf_fuse(in, r.core, 60) : pit_fuse(in, r.core, env::PitSettings::get());
  return finish_fused_scores(std::move(in), std::move(fused), r.fragments, r.core);
}

TEST(FusedResult, ByReferenceEqualsThePlainCopies) {
  SmallRequest r = small_request();
  for (bool rrf : {true, false}) {
    SCOPED_TRACE(rrf ? "rrf" : "pit");
    ScoreResult expected = reference_fused(r, rrf);
    // The road is built anew for each use, as the reference run hands its own one over to the
    // scorer.
    FusionInputs in = fuse_base_rankings_on_road(testing::road_of(r.fragments, r.core, r.edges), r.fragments, r.core, 2);
    ScoreMap fused = rrf ? rrf_fuse(in, r.core, 60) : pit_fuse(in, r.core, env::PitSettings::get());
    ScoreResult got = finish_fused_scores(std::move(in), std::move(fused), r.fragments, r.core);
    // Scores are compared with plain equality, not a tolerance: both ways must do the same
    // arithmetic, down to the last bit.
    EXPECT_EQ(got.scores, expected.scores);
    ASSERT_EQ(got.fragments.size(), expected.fragments.size());
    for (size_t i = 0; i < got.fragments.size(); ++i) EXPECT_EQ(got.fragments[i].id, expected.fragments[i].id);
    EXPECT_LT(got.fragments.size(), r.fragments.size());  // the cap and the nesting rule took some
  }
}

}  // namespace
}  // namespace tavolin::scoring
