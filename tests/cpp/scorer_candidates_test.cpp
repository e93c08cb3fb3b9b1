/*
 * Checks how the scorers' seeds are set and how the candidate list is narrowed: what a score or
 * core membership retains, what nesting inside the core removes, how many fragments one file may
 * keep, and what a cancelled run leaves. The steps pass lists of pointers into a fragment vector,
 * so that vector must stay alive and unmoved while a list is read.
 */
#include <gtest/gtest.h>

#include "graph_test_support.hpp"
#include "resource/run_budget.hpp"
#include "scoring/scorer.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::scoring {
namespace {

using testing::fid;
using testing::frag;
using types::FragmentKind;

// Kind is left out of the text, so two fragments with the same span look alike in the expected
// lists.
std::vector<std::string> spans(const FragmentRefs& fragments) {
  std::vector<std::string> out;
  for (const auto* f : fragments)
    out.push_back(std::string(f->id.path_view()) + ":" + std::to_string(f->id.start) + "-" + std::to_string(f->id.end));
  return out;
}

TEST(FileSeeds, CoreAtOneAndEachCoreFileLargestOnceAtContainment) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 100), frag("a.py", 10, 20), frag("a.py", 30, 40),
                                    frag("b.py", 1, 100), frag("b.py", 5, 6)};
  types::FragmentIdSet core{f[1].id, f[2].id, f[3].id};
  ScoreMap seeds = file_seed_fragments(f, core);
  // In a.py the largest fragment, 1-100, contains two core fragments but gets a single entry at
  // 0.5. In b.py the largest is core itself and stays at 1.0, and the small 5-6 inside it gets no
  // seed.
  EXPECT_EQ(seeds, (ScoreMap{{f[1].id, 1.0}, {f[2].id, 1.0}, {f[3].id, 1.0}, {f[0].id, 0.5}}));
}

TEST(CandidateList, RetainsCoreAndPositiveScores) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 2), frag("a.py", 3, 4), frag("a.py", 5, 6)};
  ScoreMap scores{{f[1].id, 0.0}, {f[2].id, 0.2}};
  // The first fragment has no score at all and stays because it is core; the second has a score of
  // 0.0 and goes.
  EXPECT_EQ(spans(retain_core_or_scored(refs_of(f), {f[0].id}, scores)), (std::vector<std::string>{"a.py:1-2", "a.py:5-6"}));
}

TEST(CandidateList, DropsNonSignaturesStrictlyInsideCore) {
  std::vector<types::Fragment> f = {frag("a.py", 5, 30), frag("a.py", 10, 20),
                                    frag("a.py", 10, 20, FragmentKind::MethodSignature),
                                    frag("a.py", 5, 30, FragmentKind::Chunk), frag("a.py", 5, 12),
                                    frag("b.py", 10, 20)};
  // The remaining 10-20 is the signature; the function with that span is gone. The chunk at 5-30
  // equals the core span, so it is not strictly inside, while 5-12 shares just the start and is
  // dropped.
  EXPECT_EQ(spans(drop_nested_in_core(refs_of(f), {f[0].id})),
            (std::vector<std::string>{"a.py:5-30", "a.py:10-20", "a.py:5-30", "b.py:10-20"}));
}

TEST(CandidateList, NonCoreFileKeepsItsThirtyBestThenIdOrder) {
  std::vector<types::Fragment> f;
  ScoreMap scores;
  for (uint32_t i = 1; i <= 31; ++i) {
    f.push_back(frag("many.py", i * 10, i * 10 + 5));
    scores[f.back().id] = i == 31 ? 0.9 : 0.5;  // 30 ties and one best: the last tie (300) goes
  }
  // One core fragment exempts its whole file from the cap: all 31 stay, even without scores.
  for (uint32_t i = 1; i <= 31; ++i) f.push_back(frag("core.py", i, i));
  f.push_back(frag("a.py", 1, 1));
  types::FragmentIdSet core{fid("core.py", 1, 1)};
  FragmentRefs kept = cap_fragments_per_file(refs_of(f), core, scores);
  ASSERT_EQ(kept.size(), 1u + 31u + 30u);
  EXPECT_EQ(spans({kept.front()}), (std::vector<std::string>{"a.py:1-1"}));
  EXPECT_EQ(spans({kept.back()}), (std::vector<std::string>{"many.py:310-315"}));
  // The 0.9 at 310 takes one of the thirty places, leaving 29 for the ties in id order, 10 to 290.
  EXPECT_EQ(spans({kept[kept.size() - 2]}), (std::vector<std::string>{"many.py:290-295"}));
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->id < b->id; }));
}

// The full list keeps the scored neighbour; a stopped run's list is its core
// alone, in identity order, whatever the graph holds.
TEST(CandidateList, AStoppedRunKeepsTheCoreAlone) {
  std::vector<types::Fragment> f = {frag("b.py", 1, 2), frag("a.py", 3, 4), frag("a.py", 1, 2)};
  const types::FragmentIdSet core{f[1].id, f[2].id};
  const graph::ProjectGraph g = graph::testing::graph_of({f[2].id, f[1].id, f[0].id}, {graph::testing::edge(1, 2, 0.5)});
  const ScoreMap scores{{f[0].id, 0.4}, {f[1].id, 1.0}, {f[2].id, 1.0}};
  EXPECT_EQ(spans(semantic_neighbour_refs(refs_of(f), core, scores, g)),
            (std::vector<std::string>{"a.py:1-2", "a.py:3-4", "b.py:1-2"}));
  const resource::BudgetHandle budget = resource::RunBudget::unbounded();
  budget->cancel_flag()->store(true);
  // The call below takes no budget argument; the scope is what puts the cancelled one in force for
  // it.
  const resource::BudgetScope stopped(budget);
  EXPECT_EQ(spans(semantic_neighbour_refs(refs_of(f), core, scores, g)),
            (std::vector<std::string>{"a.py:1-2", "a.py:3-4"}));
}

}  // namespace
}  // namespace tavolin::scoring
