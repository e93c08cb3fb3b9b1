// The five scorers through the Scorer interface on a small request that goes
// the whole graph road (the real edge run), and the heavy-list threshold.
#include <gtest/gtest.h>

#include <memory>

#include "ppr/ppr_scorer.hpp"
#include "scoped_env.hpp"
#include "scoring/bm25.hpp"
#include "scoring/ego_scorer.hpp"
#include "scoring/fusion.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::scoring {
namespace {

using testing::frag;
using testing::range;
using testing::score_of;
using types::FragmentKind;

// Clearing the inherited variables before each test keeps a setting in the developer's shell from
// changing the results.
class ScorersOnTheRoad : public ::testing::Test {
 protected:
  void SetUp() override { test_support::clear_tavolin_variables(); }

  // A class with a changed method in one file, and a file that shares its words.
  std::vector<types::Fragment> fragments = {
      frag("/r/shop.py", 1, 50, FragmentKind::Class, "class Basket:\n  def total_price(self): pass"),
      frag("/r/shop.py", 10, 20, FragmentKind::Function, "def total_price(self): return basket_items"),
      frag("/r/other.py", 1, 5, FragmentKind::Function, "def helper(): return basket_items total_price")};
  types::FragmentIdSet core{fragments[1].id, fragments[0].id};
  std::vector<pipeline::ChangedRange> hunks{range("/r/shop.py", 12, 1)};
};

TEST_F(ScorersOnTheRoad, EveryModeScoresTheCoreAndReturnsSortedCandidates) {
  std::vector<std::unique_ptr<Scorer>> scorers;
  scorers.push_back(std::make_unique<PprScorer>(0.6));
  scorers.push_back(std::make_unique<EgoScorer>(2));
  scorers.push_back(std::make_unique<Bm25Scorer>());
  scorers.push_back(std::make_unique<RrfScorer>(2, 60.0));
  scorers.push_back(std::make_unique<PitScorer>(2, env::PitSettings{}));
  ScoreMap seeds{{fragments[1].id, 1.0}};
  // The number follows the push order above, so the checks below depend on it: 0 is PPR, the one
  // scorer expected to report forward pushes, and 2 is BM25, which builds no graph and therefore
  // has no nodes and no weighted reach.
  for (size_t mode = 0; mode < scorers.size(); ++mode) {
    auto budget = resource::RunBudget::unbounded();
    ScoreResult r = scorers[mode]->score(fragments, core, hunks, std::nullopt, seeds, {}, budget);
    // score_of gives -1.0 for an absent id, so this also fails when the core fragment has no
    // score.
    EXPECT_GT(score_of(r.scores, fragments[1].id), 0.0) << mode;
    ASSERT_FALSE(r.fragments.empty()) << mode;
    EXPECT_TRUE(std::is_sorted(r.fragments.begin(), r.fragments.end(), fragment_id_less)) << mode;
    EXPECT_EQ(r.graph.node_count(), mode == 2 ? 0u : 3u) << mode;
    EXPECT_EQ(r.admission.weighted_reach.has_value(), mode != 2) << mode;
    EXPECT_EQ(r.ppr_forward_pushes > 0, mode == 0) << mode;
  }
}

TEST_F(ScorersOnTheRoad, FileAdmissionOffLeavesBothSetsAbsent) {
  // The destructor unsets the variable instead of restoring an earlier value, which suits a
  // fixture that starts with none set.
  test_support::ScopedEnv off("TAVOLIN_FILE_ADMISSION", "0");
  ScoreResult r = ego_score(fragments, core, std::nullopt, resource::RunBudget::unbounded(), 2);
  EXPECT_FALSE(r.admission.weighted_reach.has_value());
  EXPECT_FALSE(r.admission.protected_reach.has_value());
}

// Whether the similarity builders ran for a request of `count` empty fragments.
bool similarity_ran(size_t count) {
  std::vector<types::Fragment> many;
  for (size_t i = 0; i < count; ++i) many.push_back(frag("/r/f" + std::to_string(i) + ".py", 1, 1));
  // Tracing makes each builder that runs write its name to stderr, so the captured text tells
  // whether similarity took part. The variable has to be set before the run and is gone again when
  // the function returns.
  test_support::ScopedEnv trace("TAVOLIN_TRACE_BUILDERS", "1");
  ::testing::internal::CaptureStderr();
  (void)run_graph_road(many, {many[0].id}, std::nullopt, resource::RunBudget::unbounded());
  return ::testing::internal::GetCapturedStderr().find("builder similarity[") != std::string::npos;
}

// The limit is inclusive: 2000 fragments still get the similarity builders, and one more turns
// them off.
TEST_F(ScorersOnTheRoad, HeavyListsRunUpToTwoThousandFragments) {
  EXPECT_TRUE(similarity_ran(2000));
  EXPECT_FALSE(similarity_ran(2001));
}

}  // namespace
}  // namespace tavolin::scoring
