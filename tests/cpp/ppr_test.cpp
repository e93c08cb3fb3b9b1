/*
 * Checks the personalised PageRank scoring with hand-computed values. forward_push spreads
 * residual from the core fragments along the graph, and the scorer runs it over the forward and
 * reverse edges, blends and normalises the two results, then lifts fragments close to changed
 * lines to a proximity prior. Alpha is the share passed on to neighbours, so a pushed node keeps 1
 * - alpha of its residual.
 */
#include <gtest/gtest.h>

#include "ppr/ppr_scorer.hpp"
#include "ppr/push.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::ppr {
namespace {

using scoring::testing::edge;
using scoring::testing::frag;
using scoring::testing::range;
using scoring::testing::road_of;
using scoring::testing::score_of;

scoring::ScoreResult ppr(const std::vector<types::Fragment>& f, const types::FragmentIdSet& core,
                         std::vector<graph::RawEdge> edges, const std::vector<pipeline::ChangedRange>& hunks = {},
                         double alpha = 0.6, const resource::BudgetHandle& budget = nullptr) {
  return graph::ppr_score_on_road(road_of(f, core, std::move(edges)), f, core, hunks, {}, alpha, budget);
}

TEST(PprScorer, IsolatedCoreNodeScoresOne) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 5)};
  graph::ProjectGraph g = road_of(f, {f[0].id}, {}).graph;
  PprResult run = forward_push(g.forward, {f[0].id}, nullptr, 0.6, 0.0001);
  // The node keeps 1 - 0.6 = 0.4 and the other 0.6 has no edge to follow, so the run ends after
  // one push. Normalising then brings the only score to 1.
  EXPECT_DOUBLE_EQ(run.estimates[0], 0.4);
  EXPECT_EQ(run.pushes, 1u);
  EXPECT_FALSE(run.truncated);
  EXPECT_DOUBLE_EQ(score_of(ppr(f, {f[0].id}, {}).scores, f[0].id), 1.0);
}

TEST(PprScorer, ChainBlendsForwardAndReverseRuns) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 5), frag("b.py", 1, 5)};
  graph::ProjectGraph g = road_of(f, {f[0].id}, {edge(0, 1, 1.0)}).graph;
  PprResult forward = forward_push(g.forward, {f[0].id}, nullptr, 0.6, 0.0001);
  EXPECT_DOUBLE_EQ(forward.estimates[0], 0.4);
  // The first node passes on 0.6, of which the second keeps 0.4: 0.6 * 0.4 = 0.24.
  EXPECT_DOUBLE_EQ(forward.estimates[1], 0.24);
  PprResult reverse = forward_push(g.reverse, {f[0].id}, nullptr, 0.6, 0.0001);
  EXPECT_DOUBLE_EQ(reverse.estimates[1], 0.0);

  scoring::ScoreResult r = ppr(f, {f[0].id}, {edge(0, 1, 1.0)});
  // The values fit a blend of 0.4 forward and 0.6 reverse: the first node gets 0.4 from both runs,
  // the second 0.4 * 0.24 = 0.096, and the sum is 0.496.
  EXPECT_NEAR(score_of(r.scores, f[0].id), 0.4 / 0.496, 1e-12);
  EXPECT_NEAR(score_of(r.scores, f[0].id), 0.806, 0.001);
  EXPECT_NEAR(score_of(r.scores, f[1].id), 0.194, 0.001);
  EXPECT_EQ(r.ppr_forward_pushes, 2u);
  EXPECT_EQ(r.ppr_backward_pushes, 1u);
}

TEST(PprPush, SeedWeightsSetTheStartResidual) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 5), frag("b.py", 1, 5), frag("c.py", 1, 5)};
  graph::ProjectGraph g = road_of(f, {}, {}).graph;
  scoring::ScoreMap weights{{f[0].id, 3.0}, {f[1].id, 1.0}};
  PprResult run = forward_push(g.forward, {f[0].id, f[1].id}, &weights, 0.6, 0.0001);
  // Weights are divided by their sum: 3 and 1 start as 0.75 and 0.25.
  EXPECT_DOUBLE_EQ(run.estimates[0], 0.4 * 0.75);
  EXPECT_DOUBLE_EQ(run.estimates[1], 0.4 * 0.25);
  PprResult missing = forward_push(g.forward, {f[0].id, f[2].id}, &weights, 0.6, 0.0001);
  // A seed missing from the weights counts as 0.1 here, so the sum is 3.1.
  EXPECT_DOUBLE_EQ(missing.estimates[2], 0.4 * 0.1 / 3.1);
  scoring::ScoreMap zero{{f[0].id, 0.0}};
  // Weights that sum to zero give no start residual, so nothing is pushed and nothing is divided
  // by zero.
  EXPECT_EQ(forward_push(g.forward, {f[0].id}, &zero, 0.6, 0.0001).pushes, 0u);
}

TEST(PprPush, WorkLimitTruncatesAndIsRecorded) {
  EXPECT_EQ(max_work(10), 1000u);
  // Ten nodes are allowed 1000, or 100 a node, and the two nodes below stop at 200; at that rate
  // 50000 nodes would get 5000000, but the limit is 2000000.
  EXPECT_EQ(max_work(50000), 2000000u);
  // A two-node cycle at alpha 0.9999 keeps residual alive far longer than 200 pushes.
  std::vector<types::Fragment> f = {frag("a.py", 1, 5), frag("b.py", 1, 5)};
  // Unbounded, so the truncation can only come from the work limit.
  auto budget = resource::RunBudget::unbounded();
  scoring::ScoreResult r = ppr(f, {f[0].id}, {edge(0, 1, 1.0), edge(1, 0, 1.0)}, {}, 0.9999, budget);
  EXPECT_TRUE(r.ppr_truncated);
  EXPECT_EQ(r.ppr_forward_pushes, 200u);
  EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::DiffusionTruncated));
}

TEST(PprPush, CancelStopsBothHalves) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 5), frag("b.py", 1, 5)};
  auto flag = std::make_shared<std::atomic<bool>>(false);
  resource::BudgetHandle budget;
  {
    resource::CancelFlagScope scope(flag);
    // The budget takes up the flag while the scope is active and still sees it after the scope has
    // ended.
    budget = resource::RunBudget::create(resource::ResourceLimits::unlimited(), 0);
  }
  flag->store(true);
  // Not installed on this thread: each half must carry the budget itself.
  scoring::ScoreResult r = ppr(f, {f[0].id}, {edge(0, 1, 1.0), edge(1, 0, 1.0)}, {}, 0.6, budget);
  EXPECT_TRUE(r.ppr_truncated);
  EXPECT_EQ(r.ppr_forward_pushes, 0u);
  EXPECT_EQ(r.ppr_backward_pushes, 0u);
  EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::Cancelled));
  EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::DiffusionTruncated));
}

TEST(ProximityPriors, DecayWithDistanceByKind) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 5), frag("a.py", 110, 120),
                                    frag("a.py", 110, 120, types::FragmentKind::Definition), frag("a.py", 8, 12),
                                    frag("b.py", 1, 5)};
  std::vector ranges{range("a.py", 5, 6)};  // lines 5..10
  types::FragmentIdSet core{f[0].id};
  auto priors = proximity_priors(f, core, changed_range_map(ranges));
  // The core fragment and the one in b.py, which has no changed range, get no prior.
  ASSERT_EQ(priors.size(), 3u);
  EXPECT_EQ(priors[0].first, f[1].id);
  EXPECT_NEAR(priors[0].second, 0.04 / 3.0, 1e-12);
  EXPECT_NEAR(priors[1].second, 0.04 / 21.0, 1e-12);
  EXPECT_DOUBLE_EQ(priors[2].second, 0.04);
}

TEST(ProximityPriors, LiftButNeverLowerScores) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 5), frag("a.py", 6, 9), frag("c.py", 1, 5)};
  // The c.py fragment has no edge to the core, so its score can only come from the prior.
  std::vector ranges{range("a.py", 2, 1), range("c.py", 0, 0, 1, 3)};
  scoring::ScoreResult r = ppr(f, {f[0].id}, {edge(0, 1, 1.0)}, ranges);
  EXPECT_GT(score_of(r.scores, f[1].id), 0.04);  // the push gave it more than its prior
  EXPECT_DOUBLE_EQ(score_of(r.scores, f[2].id), 0.04);  // the deletion at the top anchors line 1
}

}  // namespace
}  // namespace tavolin::ppr
