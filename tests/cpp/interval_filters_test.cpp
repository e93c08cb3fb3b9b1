/*
 * Checks the bookkeeping of chosen line spans, the filters that narrow a fragment list, and the
 * orders in which fragments are considered. Fragments are made with just the fields a test needs,
 * and id_of builds bare ids where a span is enough. Many cases sit exactly on a boundary, such as
 * a shared line, a budget that just fits or a tie, so a changed comparison operator shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "interval/chosen_intervals.hpp"
#include "interval/filters.hpp"
#include "interval/orders.hpp"
#include "selection_test_support.hpp"

namespace tavolin::interval {
namespace {

using test_support::make_fragment;
using types::Fragment;
using types::FragmentKind;

types::FragmentId id_of(const std::string& path, uint32_t s, uint32_t e) {
  return types::fragment_id(make_shared_text(path), s, e);
}

TEST(ChosenIntervals, OverlapAndCoverTable) {
  ChosenIntervals chosen;
  chosen.record(id_of("a.rs", 10, 20));
  struct Row {
    uint32_t s, e;
    bool overlaps, covered;
  };
  for (const Row& r : {Row{20, 30, false, false}, Row{5, 10, true, false}, Row{12, 18, true, true},
                       Row{10, 20, false, false}, Row{10, 25, true, false}}) {
    EXPECT_EQ(chosen.overlaps(id_of("a.rs", r.s, r.e)), r.overlaps) << r.s << "-" << r.e;
    EXPECT_EQ(chosen.covers(id_of("a.rs", r.s, r.e)), r.covered) << r.s << "-" << r.e;
  }
  EXPECT_FALSE(chosen.overlaps(id_of("b.rs", 12, 18)));
  EXPECT_TRUE(chosen.contains(id_of("a.rs", 10, 20)));
}

TEST(ChosenIntervals, SingleLineSpans) {
  auto overlap_after = [](uint32_t s, uint32_t e) {
    ChosenIntervals chosen;
    chosen.record(id_of("a.rs", s, e));
    return chosen.overlaps(id_of("a.rs", 15, 15));
  };
  EXPECT_FALSE(overlap_after(15, 15));
  EXPECT_FALSE(overlap_after(10, 15));
  EXPECT_TRUE(overlap_after(15, 20));
}

TEST(ChosenIntervals, RepeatedSpanIsKeptTwiceAndRemovedOnce) {
  ChosenIntervals chosen;
  chosen.record(id_of("a.rs", 10, 20));
  chosen.record(id_of("a.rs", 10, 20));
  chosen.record(id_of("a.rs", 1, 3));
  // Spans stay sorted by start, although 1-3 was recorded last.
  EXPECT_EQ(chosen.intervals_by_path.at("a.rs"), (std::vector<Span>{{1, 3}, {10, 20}, {10, 20}}));
  EXPECT_TRUE(chosen.overlaps(id_of("a.rs", 12, 30)));
  // Removes a single copy, so a span recorded twice needs two removals to disappear.
  chosen.remove(id_of("a.rs", 10, 20));
  EXPECT_EQ(chosen.intervals_by_path.at("a.rs"), (std::vector<Span>{{1, 3}, {10, 20}}));
}

TEST(Filters, SetsAndOverlaps) {
  const Fragment a = make_fragment({.path = "a.rs", .start = 1, .end = 5});
  const Fragment b = make_fragment({.path = "a.rs", .start = 6, .end = 9});
  const Fragment c = make_fragment({.path = "b.rs", .start = 1, .end = 2});
  EXPECT_TRUE(fragments_in_set({a, b, c}, {}).empty());
  EXPECT_EQ(fragments_not_in_set({a, b, c}, {}).size(), 3u);
  EXPECT_EQ(ids_not_in({a.id, b.id}, {a.id}), std::vector<types::FragmentId>{b.id});
  EXPECT_EQ(ids_not_in({a.id}, {}).size(), 1u);
  ChosenIntervals chosen;
  chosen.record(id_of("a.rs", 4, 7));
  const std::vector<Fragment> clear = without_overlaps({a, b, c}, chosen.intervals_by_path);
  ASSERT_EQ(clear.size(), 1u);
  EXPECT_EQ(clear[0].id, c.id);
}

TEST(Filters, SignatureFallbacks) {
  const Fragment full = make_fragment({.path = "a.rs", .start = 1, .end = 20, .tokens = 300});
  const Fragment sig = make_fragment({.path = "a.rs", .start = 1, .end = 2, .tokens = 20, .kind = FragmentKind::FunctionSignature});
  const Fragment lone = make_fragment({.path = "a.rs", .start = 30, .end = 31, .tokens = 20, .kind = FragmentKind::EnumSignature});
  const std::vector<Fragment> list{full, sig, lone};
  const StartLineSizes sizes = start_line_sizes(list);
  EXPECT_EQ(signature_fallbacks(list, sizes, 300).size(), 2u);   // the full one fits exactly: no signature
  // One token less and the full fragment no longer fits, so its signature joins the other two.
  EXPECT_EQ(signature_fallbacks(list, sizes, 299).size(), 3u);
  EXPECT_EQ(signature_fallbacks(list, sizes, kNoFullFragment).size(), 1u);
}

TEST(Filters, BoltzmannCandidates) {
  const Fragment core = make_fragment({.path = "a.rs", .start = 1, .end = 2, .tokens = 5});
  const Fragment empty = make_fragment({.path = "b.rs", .start = 1, .end = 2, .tokens = 0});
  const Fragment unscored = make_fragment({.path = "c.rs", .start = 1, .end = 2, .tokens = 5});
  const Fragment scored = make_fragment({.path = "d.rs", .start = 1, .end = 2, .tokens = 5});
  // The zero-token fragment has a score of 1.0, so only its size can exclude it. Core is excluded
  // by the set of core ids, and the third for lack of a score.
  const types::FragmentIdMap<double> scores{{core.id, 1.0}, {empty.id, 1.0}, {scored.id, 0.7}};
  auto at_zero = boltzmann_candidates({core, empty, unscored, scored}, {core.id}, scores, 0.0);
  ASSERT_EQ(at_zero.size(), 1u);
  EXPECT_EQ(at_zero[0].weight, 0.7);
  auto warm = boltzmann_candidates({scored}, {}, scores, 0.1);
  // Weight falls with size: 5 tokens * 0.1 = 0.5 in the exponent. At 0.0 the factor is 1 and the
  // score stays as it is.
  EXPECT_DOUBLE_EQ(warm[0].weight, 0.7 * std::exp(-0.5));
}

TEST(Filters, IdentifierNeeds) {
  auto needs = identifier_needs({"alpha", "beta"});
  ASSERT_EQ(needs.size(), 2u);
  for (const auto& n : needs) {
    EXPECT_EQ(n.kind, "definition");
    EXPECT_EQ(n.weight, 0.5);
    EXPECT_EQ(n.path, nullptr);
  }
}

TEST(Orders, CostAndTokenOrders) {
  std::vector<Fragment> list{make_fragment({.path = "a", .start = 1, .end = 2, .tokens = 0}),
                             make_fragment({.path = "b", .start = 1, .end = 10, .tokens = 5}),
                             make_fragment({.path = "c", .start = 1, .end = 3, .tokens = 5})};
  std::vector<Fragment> cost = list;
  // Fragments c and b both have 5 tokens, so the 3-line span goes before the 10-line one. The
  // zero-token fragment comes last, although it is the shortest.
  sort_core_order(cost);
  EXPECT_EQ(cost[0].id.path_view(), "c");
  EXPECT_EQ(cost[1].id.path_view(), "b");
  EXPECT_EQ(cost[2].id.path_view(), "a");
  std::vector<Fragment> tokens = list;
  // Here zero tokens come first, and the tie at 5 leaves b before c.
  sort_by_tokens(tokens);
  EXPECT_EQ(tokens[0].id.path_view(), "a");
  EXPECT_EQ(tokens[1].id.path_view(), "b");
  EXPECT_EQ(tokens[2].id.path_view(), "c");
}

TEST(Orders, IntervalOrder) {
  const Fragment gen = make_fragment({.path = "a_gen.rs", .start = 1, .end = 2});
  const Fragment code = make_fragment({.path = "z.rs", .start = 1, .end = 2});
  // The other path is not listed and counts as level 0. Lower levels go first, so even a weight of
  // 100 does not lift level 4 above it.
  const FilePriorities priorities{{"a_gen.rs", 4}};
  WeightMap weights{{gen.id, 100.0}};
  EXPECT_TRUE(interval_order(&priorities, &weights, code, 10, gen, 10));
  EXPECT_FALSE(interval_order(&priorities, &weights, gen, 10, code, 10));

  const Fragment dense = make_fragment({.path = "b.rs", .start = 1, .end = 2});
  const Fragment sparse = make_fragment({.path = "a.rs", .start = 1, .end = 2});
  weights = {{dense.id, 1.0}, {sparse.id, 8.0}};
  EXPECT_TRUE(interval_order(nullptr, &weights, dense, 10, sparse, 100));   // 0.1 before 0.08
  weights = {{dense.id, 3.0}, {sparse.id, 8.0}};
  EXPECT_TRUE(interval_order(nullptr, &weights, dense, 0, sparse, 100));    // 3 / max(0, 1)
  EXPECT_TRUE(interval_order(nullptr, nullptr, sparse, 10, dense, 10));     // then path
  // Levels come back ascending and without repeats, though gen is passed twice.
  EXPECT_EQ(priority_levels({gen, code, gen}, &priorities), (std::vector<uint8_t>{0, 4}));
}

TEST(Orders, RepresentativeByExcerptSpan) {
  const Fragment f = make_fragment({.path = "a.rs", .start = 1, .end = 40, .tokens = 400});
  FragmentMap excerpts{{f.id, make_fragment({.path = "a.rs", .start = 5, .end = 24, .tokens = 100, .kind = FragmentKind::Excerpt})}};
  EXPECT_EQ(representative(f, {}, excerpts).form->token_count, 100u);
  // Only the stored excerpt's span changes; the map key stays f.id. At 21 lines the excerpt is
  // refused, although its 100 tokens are the same, so the full fragment is used.
  excerpts.at(f.id).id = id_of("a.rs", 5, 25);
  EXPECT_EQ(representative(f, {}, excerpts).form, &f);
  const FragmentMap substitutes{{f.id, make_fragment({.path = "a.rs", .start = 1, .end = 1, .tokens = 30})}};
  // The excerpt is still too long here, and the substitute is offered as the alternative.
  EXPECT_EQ(representative(f, substitutes, excerpts).alternative->token_count, 30u);
}

TEST(Orders, WeightOrderKeepsTies) {
  std::vector<BoltzmannCandidate> list{{0.5, make_fragment({.path = "a"})},
                                       {0.9, make_fragment({.path = "b"})},
                                       {0.5, make_fragment({.path = "c"})}};
  // The two weights of 0.5 keep their input order, a before c.
  sort_by_weight(list);
  EXPECT_EQ(list[0].fragment.id.path_view(), "b");
  EXPECT_EQ(list[1].fragment.id.path_view(), "a");
  EXPECT_EQ(list[2].fragment.id.path_view(), "c");
}

}  // namespace
}  // namespace tavolin::interval
