/*
 * Checks scores that spread from core fragments through the graph. A core fragment scores 1.0, a
 * neighbour gets the seed's score times the decay of 0.5 and the edge weight for each hop, and
 * contributions from several seeds add up. Shared identifiers give a small bonus on top, but only
 * to fragments that the walk reaches or that qualify through the core's file. The helper builds
 * the graph and scores with default settings, so only the last test reads the environment.
 */
#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "scoring/ego_scorer.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::scoring {
namespace {

using testing::edge;
using testing::frag;
using testing::road_of;
using testing::score_of;

ScoreResult ego(const std::vector<types::Fragment>& f, const types::FragmentIdSet& core,
                std::vector<graph::RawEdge> edges, uint64_t depth = 2) {
  return ego_score_on_road(road_of(f, core, std::move(edges)), f, core, depth, EgoSettings{});
}

TEST(EgoScorer, OneHopIsDecayedSeedTimesWeightAndSeedsAdd) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 5), frag("b.py", 1, 5), frag("c.py", 1, 5)};
  ScoreResult r = ego(f, {f[0].id}, {edge(0, 1, 0.8)});
  EXPECT_DOUBLE_EQ(score_of(r.scores, f[0].id), 1.0);
  // One hop gives 1.0 * 0.5 * 0.8 = 0.4.
  EXPECT_DOUBLE_EQ(score_of(r.scores, f[1].id), 0.4);
  EXPECT_FALSE(r.scores.contains(f[2].id));
  // The result keeps only fragments with a score, so the unconnected third one is dropped from the
  // list as well.
  EXPECT_EQ(r.fragments.size(), 2u);

  // Reached from two seeds (the second edge points at the seed: both directions count).
  ScoreResult two = ego(f, {f[0].id, f[2].id}, {edge(0, 1, 0.8), edge(1, 2, 0.4)});
  EXPECT_DOUBLE_EQ(score_of(two.scores, f[1].id), 0.4 + 0.2);
}

TEST(EgoScorer, DepthLimitsTheWalkAndTheBonus) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 5, types::FragmentKind::Function, "shared_name other_name"),
                                    frag("b.py", 1, 5), frag("c.py", 1, 5),
                                    frag("d.py", 1, 5, types::FragmentKind::Function, "shared_name other_name")};
  ScoreResult r = ego(f, {f[0].id}, {edge(0, 1, 1.0), edge(1, 2, 1.0), edge(2, 3, 1.0)});
  // Two hops over edges of weight 1.0 leave only the decay: 0.5 * 0.5 = 0.25.
  EXPECT_DOUBLE_EQ(score_of(r.scores, f[2].id), 0.25);
  EXPECT_FALSE(r.scores.contains(f[3].id));  // three hops away: no score, no bonus
}

TEST(EgoScorer, LoneCoreFragmentAndItsFilesLargest) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 100, types::FragmentKind::Module, "alpha beta gamma delta"),
                                    frag("a.py", 10, 12, types::FragmentKind::Function, "alpha beta gamma delta")};
  ScoreResult r = ego(f, {f[1].id}, {});
  EXPECT_DOUBLE_EQ(score_of(r.scores, f[1].id), 1.0);
  // There is no edge here. The largest fragment of the core's file still gets 0.5, plus 0.04 for
  // four shared names.
  EXPECT_DOUBLE_EQ(score_of(r.scores, f[0].id), 0.5 + 0.1 * 4 / 10);
}

// The bonus counts distinct names whatever their case: SHARED_NAME and
// Shared_Name are one name, OtherName and othername another.
TEST(EgoScorer, IdentifierBonusIgnoresCase) {
  std::vector<types::Fragment> f = {
      frag("a.py", 1, 5, types::FragmentKind::Function, "shared_name OtherName"),
      frag("b.py", 1, 5, types::FragmentKind::Function, "SHARED_NAME Shared_Name othername unrelated")};
  ScoreResult r = ego(f, {f[0].id}, {edge(0, 1, 0.8)});
  // Two distinct shared names add 0.02 to the 0.4 of the hop, giving 0.42. The name unrelated adds
  // nothing.
  EXPECT_DOUBLE_EQ(score_of(r.scores, f[1].id), 0.4 + 0.1 * 2 / 10);
}

TEST(EgoScorer, EmptyGraphScoresNothing) {
  ScoreResult r = ego({}, {}, {});
  EXPECT_TRUE(r.scores.empty());
  EXPECT_TRUE(r.fragments.empty());
}

TEST(EgoSettings, ClampsTheEnvironment) {
  {
    // The inner block ends these guards before the same variables are set again below. The decay
    // is held strictly between 0 and 1, so 0 becomes 0.0001 and 1.5 becomes 0.9999, while the
    // lexical value may reach 1.0.
    test_support::ScopedEnv decay("TAVOLIN_EGO_PER_HOP_DECAY", "0");
    test_support::ScopedEnv eps("TAVOLIN_EGO_LEXICAL_EPS", "1.5");
    EXPECT_DOUBLE_EQ(EgoSettings::from_env().per_hop_decay, 0.0001);
    EXPECT_DOUBLE_EQ(EgoSettings::from_env().lexical_eps, 1.0);
  }
  test_support::ScopedEnv decay("TAVOLIN_EGO_PER_HOP_DECAY", "1.5");
  test_support::ScopedEnv eps("TAVOLIN_EGO_LEXICAL_EPS", "-1");  // negative: the default
  EXPECT_DOUBLE_EQ(EgoSettings::from_env().per_hop_decay, 0.9999);
  EXPECT_DOUBLE_EQ(EgoSettings::from_env().lexical_eps, 0.1);
}

}  // namespace
}  // namespace tavolin::scoring
