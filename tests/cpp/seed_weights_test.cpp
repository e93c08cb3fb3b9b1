#include <gtest/gtest.h>

#include "scoring/seed_weights.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::scoring {
namespace {

using testing::frag;
using testing::range;
using types::FragmentKind;

ScoreMap weights(const std::vector<pipeline::ChangedRange>& ranges, const std::vector<types::Fragment>& f,
                 SeedWeightMode mode) {
  types::FragmentIdSet core;
  for (const auto& x : f) core.insert(x.id);
  return seed_weights(ranges, core, f, mode);
}

TEST(SeedWeights, LineCountAndOverlap) {
  std::vector<types::Fragment> f = {frag("a.py", 10, 30)};
  std::vector ranges{range("a.py", 25, 16)};
  EXPECT_EQ(weights(ranges, f, SeedWeightMode::LineCount), (ScoreMap{{f[0].id, 16.0}}));
  EXPECT_EQ(weights(ranges, f, SeedWeightMode::Overlap), (ScoreMap{{f[0].id, 6.0}}));

  std::vector two{range("a.py", 12, 3), range("a.py", 20, 5)};
  EXPECT_EQ(weights(two, f, SeedWeightMode::LineCount), (ScoreMap{{f[0].id, 8.0}}));
  EXPECT_EQ(weights(two, f, SeedWeightMode::Overlap), (ScoreMap{{f[0].id, 8.0}}));

  std::vector deletion{range("a.py", 15, 0, 15, 4)};
  EXPECT_EQ(weights(deletion, f, SeedWeightMode::Overlap), (ScoreMap{{f[0].id, 1.0}}));
}

TEST(SeedWeights, EnclosingClassCarriesItsChangedMethodOnly) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 50, FragmentKind::Class), frag("a.py", 10, 20),
                                    frag("b.py", 10, 20)};
  std::vector ranges{range("a.py", 11, 4), range("b.py", 11, 9)};
  ScoreMap w = weights(ranges, f, SeedWeightMode::Overlap);
  EXPECT_EQ(w.at(f[1].id), 4.0);
  EXPECT_EQ(w.at(f[0].id), 4.0);  // the other file's method does not count
  EXPECT_EQ(w.at(f[2].id), 9.0);
}

TEST(SeedWeights, NeighboursTakeTheLargestLineCountOfTheirFile) {
  std::vector<types::Fragment> f = {frag("a.py", 1, 10), frag("a.py", 20, 30)};
  std::vector ranges{range("a.py", 15, 0, 15, 1), range("a.py", 13, 3)};
  EXPECT_EQ(weights(ranges, f, SeedWeightMode::Overlap), (ScoreMap{{f[0].id, 3.0}, {f[1].id, 3.0}}));
  EXPECT_TRUE(weights({}, f, SeedWeightMode::LineCount).empty());
}

}  // namespace
}  // namespace tavolin::scoring
