/*
 * Checks the weights that changed line ranges give to core fragments, by line count and by
 * overlap. The first tests state small results by hand through `weights`. A table of cases then
 * compares `seed_weights` with `plain_seed_weights`, which makes three passes over one map: direct
 * hits, containers, then core ids still without a weight. Each later pass leaves existing weights
 * alone, so their order matters. The last test cancels the run budget and expects empty maps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/core_fragments.hpp"
#include "resource/run_budget.hpp"
#include "scoring/seed_weights.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::scoring {
namespace {

using testing::frag;
using testing::range;
using types::FragmentKind;

// Puts every fragment's id in the core, so a result shows the weighting alone and not how a core
// is chosen.
ScoreMap weights(const std::vector<pipeline::ChangedRange>& ranges, const std::vector<types::Fragment>& f,
                 SeedWeightMode mode) {
  types::FragmentIdSet core;
  for (const auto& x : f) core.insert(x.id);
  return seed_weights(ranges, core, f, mode);
}

// The plain rule, each range against every core fragment and each container
// against every weight: what the indexed passes must give exactly.
ScoreMap plain_seed_weights(const std::vector<pipeline::ChangedRange>& ranges, const types::FragmentIdSet& core,
                            const std::vector<types::Fragment>& fragments, SeedWeightMode mode) {
  const auto path_of = [](const pipeline::ChangedRange& r) { return r.path ? std::string_view(*r.path) : ""; };
  const auto line_count = [](core::ChangedLines l) {
    // Line bounds are inclusive, and a pair whose last line lies before its first counts as one
    // line. For first 16 and last 15 the unsigned formula would give 0, and for a wider gap it
    // would wrap to a huge count.
    return l.last < l.first ? uint64_t{1} : uint64_t{l.last} - l.first + 1;
  };
  std::vector<const types::Fragment*> in_core;
  for (const types::Fragment& f : fragments)
    if (core.contains(f.id)) in_core.push_back(&f);
  ScoreMap weights;
  for (const pipeline::ChangedRange& r : ranges) {
    const core::ChangedLines lines = core::changed_lines(r);
    for (const types::Fragment* f : in_core) {
      if (f->id.path_view() != path_of(r) || lines.last < f->id.start || f->id.end < lines.first) continue;
      // Ranges add up, so a line covered by two ranges counts twice. In overlap mode the smaller
      // end becomes a double before the subtraction, which keeps it from wrapping as unsigned
      // arithmetic could. Range 25-40 on fragment 10-30 adds 16 by line count and 30 - 25 + 1 = 6
      // by overlap.
      weights[f->id] += mode == SeedWeightMode::LineCount
                            ? static_cast<double>(line_count(lines))
                            : static_cast<double>(std::min(f->id.end, lines.last)) - std::max(f->id.start, lines.first) + 1;
    }
  }
  if (!weights.empty()) {
    // Sums are kept aside until the loop ends, so one container's sum never feeds another's.
    std::vector<std::pair<types::FragmentId, double>> found;
    for (const types::Fragment* f : in_core) {
      if (weights.contains(f->id) || !core::is_container_kind(f->kind)) continue;
      double sum = 0.0;
      for (const auto& [id, weight] : weights)
        if (id.path_view() == f->id.path_view() && id.start >= f->id.start && id.end <= f->id.end) sum += weight;
      if (sum != 0.0) found.emplace_back(f->id, sum);
    }
    for (auto& [id, weight] : found) weights.emplace(id, weight);
  }
  for (const types::FragmentId& id : core) {
    if (weights.contains(id)) continue;
    // Each line count is at least 1, so a largest of 0 means no range names this file, and the id
    // then gets no entry at all.
    uint64_t largest = 0;
    for (const pipeline::ChangedRange& r : ranges)
      if (path_of(r) == id.path_view()) largest = std::max(largest, line_count(core::changed_lines(r)));
    if (largest > 0) weights.emplace(id, static_cast<double>(largest));
  }
  return weights;
}

TEST(SeedWeights, LineCountAndOverlap) {
  std::vector<types::Fragment> f = {frag("a.py", 10, 30)};
  std::vector ranges{range("a.py", 25, 16)};
  EXPECT_EQ(weights(ranges, f, SeedWeightMode::LineCount), (ScoreMap{{f[0].id, 16.0}}));
  EXPECT_EQ(weights(ranges, f, SeedWeightMode::Overlap), (ScoreMap{{f[0].id, 6.0}}));

  std::vector two{range("a.py", 12, 3), range("a.py", 20, 5)};
  EXPECT_EQ(weights(two, f, SeedWeightMode::LineCount), (ScoreMap{{f[0].id, 8.0}}));
  EXPECT_EQ(weights(two, f, SeedWeightMode::Overlap), (ScoreMap{{f[0].id, 8.0}}));

  // A deletion has a count of 0 on the new side, yet it weighs as one line, and not as the 4 it
  // removed.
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

// The indexed passes give the plain rule's weights, in either mode, with the
// core as the scoring stage finds it or as every fragment.
TEST(SeedWeights, IndexedPassesGiveThePlainRulesWeights) {
  using K = FragmentKind;
  // With every fragment as core, the first case gives 10 + 20 + 2 = 32 to both fragments by line
  // count. By overlap, fragment 10-20 gets 5 + 9 + 2 = 16 while 1-40 keeps 32.
  const struct {
    const char* name;
    std::vector<types::Fragment> fragments;
    std::vector<pipeline::ChangedRange> ranges;
  } cases[] = {
      {"overlapping ranges", {frag("a.py", 1, 40), frag("a.py", 10, 20)},
       {range("a.py", 5, 10), range("a.py", 12, 20), range("a.py", 15, 2)}},
      {"nested fragments in a container", {frag("a.py", 1, 60, K::Class), frag("a.py", 5, 30, K::Class),
                                           frag("a.py", 8, 12), frag("a.py", 35, 50)},
       {range("a.py", 9, 2), range("a.py", 40, 3)}},
      {"adjacent ranges and fragments", {frag("a.py", 1, 9), frag("a.py", 10, 19), frag("a.py", 20, 29)},
       {range("a.py", 9, 1), range("a.py", 10, 10), range("a.py", 20, 0, 20, 3)}},
      {"several paths, one name inside another", {frag("a.py", 1, 30, K::Class), frag("a.py", 3, 8),
                                                  frag("b/a.py", 1, 30, K::Class), frag("b/a.py", 3, 8),
                                                  frag("c.py", 1, 5), frag("c.py", 40, 50)},
       {range("b/a.py", 4, 2), range("a.py", 20, 4), range("c.py", 20, 1), range("a.py", 4, 1)}},
      {"a deletion and a range of no fragment's path", {frag("a.py", 1, 1), frag("a.py", 2, 10)},
       {range("a.py", 1, 0, 1, 5), range("z.py", 1, 3)}},
      {"a range without a path", {frag("a.py", 1, 10)}, {{nullptr, 1, 3, 0, 0}, range("a.py", 2, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    types::FragmentIdSet every;
    for (const types::Fragment& f : c.fragments) every.insert(f.id);
    const types::FragmentIdSet found = core::core_fragments(c.ranges, c.fragments);
    const types::FragmentIdSet* cores[] = {&every, &found};
    for (const types::FragmentIdSet* core : cores) {
      for (const SeedWeightMode mode : {SeedWeightMode::LineCount, SeedWeightMode::Overlap}) {
        const ScoreMap got = seed_weights(c.ranges, *core, c.fragments, mode);
        EXPECT_EQ(got, plain_seed_weights(c.ranges, *core, c.fragments, mode));
        // Two empty maps would compare equal, so this makes sure each case really weighs
        // something.
        EXPECT_FALSE(got.empty());
      }
    }
  }
}

// A stopped run leaves the passes at once; a running one weighs every range.
TEST(SeedWeights, AStoppedRunEndsThePasses) {
  std::vector<types::Fragment> f;
  std::vector<pipeline::ChangedRange> ranges;
  for (int i = 0; i < 1000; ++i) {
    const std::string path = "m" + std::to_string(i) + ".py";
    f.push_back(frag(path, 1, 1));
    ranges.push_back(range(path, 1, 1));
  }
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  EXPECT_EQ(weights(ranges, f, SeedWeightMode::LineCount).size(), f.size());
  // Set only after the first call, which needs a running budget to return all 1000 weights. The
  // budget reaches `seed_weights` through the scope, not as an argument.
  budget->cancel_flag()->store(true);
  EXPECT_TRUE(weights(ranges, f, SeedWeightMode::LineCount).empty());
  EXPECT_TRUE(weights(ranges, f, SeedWeightMode::Overlap).empty());
}

}  // namespace
}  // namespace tavolin::scoring
