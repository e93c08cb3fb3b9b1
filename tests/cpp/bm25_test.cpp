/*
 * Checks BM25 scores on documents small enough to work out by hand. Where a core is given, it is
 * the first fragment: its text supplies the query terms, and the other fragments are the documents
 * ranked against them. The core starts at 1.0, and when the best document scores above that,
 * everything is divided by the best score, so results end at 1.0 or below.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scoring/bm25.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::scoring {
namespace {

using testing::frag;
using testing::score_of;

TEST(Bm25, IdfIsSmoothedAndAlwaysPositive) {
  // For 10 documents with the term in one, (10 - 1 + 0.5) / (1 + 0.5) is 6.33, and ln(7.33) is
  // 1.992. With the term in all ten the ratio is 0.5 / 10.5; without the added 1 its logarithm
  // would be negative.
  EXPECT_NEAR(bm25_idf(10, 1), std::log(1.0 + 9.5 / 1.5), 1e-12);
  EXPECT_NEAR(bm25_idf(10, 1), 1.992, 0.001);
  EXPECT_NEAR(bm25_idf(10, 10), 0.0465, 0.0001);
}

TEST(Bm25, BestDocumentAboveOneLowersTheCore) {
  std::vector<types::Fragment> f = {frag("core.py", 1, 2, types::FragmentKind::Function, "alphaword"),
                                    frag("d1.py", 1, 2, types::FragmentKind::Function, "alphaword alphaword alphaword alphaword"),
                                    frag("d2.py", 1, 2, types::FragmentKind::Function, "otherword otherword otherword otherword")};
  ScoreResult r = bm25_score(f, {f[0].id});
  // N = 2, df = 1, avgdl = 4 = dl, tf = 4: the numerator is tf * k1.
  double raw = std::log(2.0) * 4 * 2.5 / (4 + 2.5);
  // The value is 0.693 * 10 / 6.5 = 1.066, only just above 1. At 1 or below no division would take
  // place, and the core would stay at 1.0 and not fall to 0.938.
  ASSERT_GT(raw, 1.0);
  EXPECT_DOUBLE_EQ(score_of(r.scores, f[1].id), 1.0);
  EXPECT_NEAR(score_of(r.scores, f[0].id), 1.0 / raw, 1e-12);
  // A document sharing no term with the query gets no entry at all, not a zero, which is why two
  // of the three fragments remain.
  EXPECT_FALSE(r.scores.contains(f[2].id));
  EXPECT_EQ(r.fragments.size(), 2u);
  EXPECT_EQ(r.graph.node_count(), 0u);
  EXPECT_FALSE(r.admission.weighted_reach.has_value());
}

TEST(Bm25, QueryIsASetAndLongerDocumentsScoreLower) {
  auto scores_for = [](const std::string& core_text) {
    std::vector<types::Fragment> f = {frag("core.py", 1, 2, types::FragmentKind::Function, core_text),
                                      frag("short.py", 1, 2, types::FragmentKind::Function, "alphaword filler"),
                                      frag("long.py", 1, 2, types::FragmentKind::Function,
                                           "alphaword filler filler filler filler filler"),
                                      frag("none.py", 1, 2, types::FragmentKind::Function, "filler")};
    return std::pair(bm25_score(f, {f[0].id}), f);
  };
  auto [once, f] = scores_for("alphaword");
  auto [twice, g] = scores_for("alphaword alphaword");
  // The repeated word adds nothing to the query. The core is not counted among the documents
  // either, so its extra length leaves the average length unchanged.
  EXPECT_EQ(once.scores, twice.scores);
  EXPECT_GT(score_of(once.scores, f[1].id), score_of(once.scores, f[2].id));
  EXPECT_DOUBLE_EQ(score_of(once.scores, f[0].id), 1.0);  // no document above 1.0 before the division
}

// Terms and documents are lower-cased: the spelling of a name never changes a score.
TEST(Bm25, TermsIgnoreCase) {
  auto scores_for = [](const std::string& core_text, const std::string& user_text) {
    std::vector<types::Fragment> f = {frag("core.py", 1, 2, types::FragmentKind::Function, core_text),
                                      frag("user.py", 1, 2, types::FragmentKind::Function, user_text),
                                      frag("other.py", 1, 2, types::FragmentKind::Function,
                                           "unrelated filler words"),
                                      frag("more.py", 1, 2, types::FragmentKind::Function, "filler filler")};
    return bm25_score(f, {f[0].id}).scores;
  };
  const ScoreMap lower = scores_for("def foobarbaz filler", "foobarbaz other words");
  // Makes sure that the name really matched; otherwise the equalities below could hold between
  // maps in which it played no part.
  ASSERT_GT(score_of(lower, testing::fid("user.py", 1, 2)),
            score_of(lower, testing::fid("other.py", 1, 2)));
  for (auto [core, user] : {std::pair{"def FooBarBaz filler", "foobarbaz other words"},
                            std::pair{"def foobarbaz filler", "FOOBARBAZ Other Words"},
                            std::pair{"DEF FooBarBaz FILLER", "FooBarBaz other WORDS"}})
    EXPECT_EQ(scores_for(core, user), lower) << core << " / " << user;
}

// With no core there are no query terms, so even a fragment with text is left out of the result.
TEST(Bm25, EmptyCoreScoresNothing) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 2, types::FragmentKind::Function, "alphaword")};
  ScoreResult r = bm25_score(f, {});
  EXPECT_TRUE(r.scores.empty());
  EXPECT_TRUE(r.fragments.empty());
}

}  // namespace
}  // namespace tavolin::scoring
