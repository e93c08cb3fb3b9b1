/*
 * Checks the orders that rank scored fragments, the filters that choose fragments by score and
 * set, and the parsing of mode names. The tests build small score maps by hand, run an order or a
 * filter over them and compare the paths, counts or terms that come out. Ranked pairs point at ids
 * held elsewhere, so those ids have to outlive the pairs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "scoring/mode.hpp"
#include "scoring/orders.hpp"
#include "scoring_test_support.hpp"

namespace tavolin::scoring {
namespace {

using testing::fid;
using testing::frag;

// The pairs hold pointers to ids, so the paths are copied into strings before they are returned.
// The null set means that nothing is excluded.
std::vector<std::string> ordered_paths(const ScoreMap& scores) {
  std::vector<RankedPair> pairs;
  for (RankedPair p : positive_outside(scores, nullptr)) pairs.push_back(p);
  std::sort(pairs.begin(), pairs.end(), cmp_score_desc);
  std::vector<std::string> out;
  for (const RankedPair& p : pairs) out.emplace_back(p.id->path_view());
  return out;
}

TEST(ScoreOrders, ScoreDescendingThenFragmentId) {
  ScoreMap scores{{fid("b.rs"), 0.5}, {fid("c.rs"), 0.9}, {fid("a.rs"), 0.5}};
  EXPECT_EQ(ordered_paths(scores), (std::vector<std::string>{"c.rs", "a.rs", "b.rs"}));
  // Equal scores leave the order to the path, compared byte by byte: B (0x42) comes before a
  // (0x61), a prefix before the longer path, and the dot (0x2E) before the slash (0x2F), which
  // puts src/a.rs ahead of src/a/b.rs.
  ScoreMap bytes{{fid("a.rs"), 1.0}, {fid("B.rs"), 1.0}, {fid("src/a/b.rs"), 1.0}, {fid("src/a"), 1.0},
                 {fid("src/a.rs"), 1.0}};
  EXPECT_EQ(ordered_paths(bytes), (std::vector<std::string>{"B.rs", "a.rs", "src/a", "src/a.rs", "src/a/b.rs"}));

  RankedPair lines_9_20{nullptr, 0.5}, lines_10_12{nullptr, 0.5}, lines_10_40{nullptr, 0.5};
  // Lines compare as numbers: 9 comes before 10, though as text it would follow. With equal starts
  // the end decides, 12 before 40.
  auto a = fid("x", 9, 20), b = fid("x", 10, 12), c = fid("x", 10, 40);
  lines_9_20.id = &a, lines_10_12.id = &b, lines_10_40.id = &c;
  EXPECT_TRUE(cmp_score_desc(lines_9_20, lines_10_12));
  EXPECT_TRUE(cmp_score_desc(lines_10_12, lines_10_40));
}

TEST(ScoreOrders, TotalOrderSeparatesSignedZerosAndGivesMedians) {
  // A plain less-than calls the two zeros equal and would answer false both ways.
  EXPECT_TRUE(total_order_less(-0.0, 0.0));
  EXPECT_FALSE(total_order_less(0.0, -0.0));
  // Needs a non-empty list, since n / 2 - 1 wraps at zero. Four values sort to 1, 2, 3, 4, and the
  // mean of v[1] and v[2] is 2.5.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end(), total_order_less);
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  };
  EXPECT_DOUBLE_EQ(median({3.0, 1.0, 2.0, 4.0}), 2.5);
  EXPECT_DOUBLE_EQ(median({3.0, 1.0, 2.0}), 2.0);
}

TEST(ScoreOrders, MappedScoreOrderPutsMissingBetweenPositiveAndNegative) {
  std::vector<types::Fragment> fragments = {frag("neg", 1, 1), frag("missing", 1, 1), frag("minus_zero", 1, 1),
                                            frag("pos", 1, 1), frag("dup", 1, 1), frag("dup", 1, 1)};
  fragments[4].symbol = "first";
  ScoreMap scores{{fid("neg"), -1.0}, {fid("minus_zero"), -0.0}, {fid("pos"), 0.3}};
  std::stable_sort(fragments.begin(), fragments.end(), cmp_mapped_score_desc(scores));
  std::vector<std::string> paths;
  for (const auto& f : fragments) paths.emplace_back(f.id.path_view());
  // A fragment without a score ranks as +0.0, ahead of -0.0. By path alone minus_zero would
  // precede missing, so their order here shows that the sign of zero counts.
  EXPECT_EQ(paths, (std::vector<std::string>{"pos", "dup", "dup", "missing", "minus_zero", "neg"}));
  EXPECT_EQ(fragments[1].symbol, "first");  // equal ids keep their order
}

TEST(ScoreFilters, PositiveFiltersDropZeroNegativeNaNAndRespectSets) {
  // NaN compares false with every number, so a greater-than-zero check rejects it along with 0.0
  // and -1.0.
  ScoreMap none_pass{{fid("a"), 0.0}, {fid("b"), -1.0}, {fid("c"), std::nan("")}};
  types::FragmentIdSet empty, base_a{fid("a")};
  EXPECT_TRUE(std::ranges::empty(positive_outside(none_pass, nullptr)));
  EXPECT_TRUE(std::ranges::empty(positive_in_base(none_pass, empty, base_a)));

  ScoreMap scores{{fid("a"), 0.5}, {fid("b"), 0.7}};
  types::FragmentIdSet exclude_b{fid("b")};
  EXPECT_EQ(std::ranges::distance(positive_outside(scores, &exclude_b)), 1);
  EXPECT_EQ(std::ranges::distance(positive_outside(scores, &empty)), 2);
  EXPECT_TRUE(std::ranges::empty(positive_in_base(scores, empty, empty)));
  EXPECT_EQ(std::ranges::distance(positive_in_base(scores, empty, base_a)), 1);
  // Exclusion wins over the base: a is in both sets and drops out.
  EXPECT_TRUE(std::ranges::empty(positive_in_base(scores, types::FragmentIdSet{fid("a")}, base_a)));
}

TEST(ScoreFilters, Bm25FiltersSplitByCore) {
  std::vector<types::Fragment> fragments = {frag("a", 1, 2, types::FragmentKind::Function, "alpha beta alpha x1"),
                                            frag("b", 1, 2, types::FragmentKind::Function, "gamma")};
  types::FragmentIdSet core{fragments[0].id}, all{fragments[0].id, fragments[1].id}, empty;
  std::vector<std::string> terms;
  for (std::string t : bm25_query_terms(fragments, core)) terms.push_back(t);
  // Repeats stay in the terms, so alpha appears twice, while x1 yields no term.
  EXPECT_EQ(terms, (std::vector<std::string>{"alpha", "beta", "alpha"}));
  auto no_terms = bm25_query_terms(fragments, empty);
  EXPECT_TRUE(no_terms.begin() == no_terms.end());
  EXPECT_TRUE(std::ranges::empty(bm25_documents(fragments, all)));
  EXPECT_EQ(std::ranges::distance(bm25_documents(fragments, empty)), 2);
  for (auto [id, list] : bm25_documents(fragments, core)) {
    EXPECT_EQ(id, fragments[1].id);
    EXPECT_EQ(list, (std::vector<std::string>{"gamma"}));
  }
}

TEST(ScoreFilters, SeedNodesKeepGraphNodesOnly) {
  // Node numbers are positions in the table, not sorted ranks: a sits fourth and gets 3.
  graph::NodeIndex index(graph::NodeTable{fid("w"), fid("x"), fid("y"), fid("a")});
  ScoreMap weights{{fid("a"), 2.0}, {fid("gone"), 1.0}};
  std::vector<std::pair<uint32_t, double>> nodes;
  for (auto p : seed_nodes(weights, index)) nodes.push_back(p);
  EXPECT_EQ(nodes, (std::vector<std::pair<uint32_t, double>>{{3, 2.0}}));
  EXPECT_TRUE(std::ranges::empty(seed_nodes(weights, graph::NodeIndex{})));
}

TEST(ScoringMode, ParsesTheFiveNamesExactly) {
  const auto& names = scoring_mode_names();
  for (size_t code = 0; code < names.size(); ++code) {
    auto parsed = parse_scoring_mode(names[code]);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(static_cast<size_t>(*parsed), code);
  }
  for (std::string_view bad : {"PPR", " ego", ""}) {
    auto parsed = parse_scoring_mode(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "unknown scoring_mode '" + std::string(bad) + "': expected one of ppr|ego|bm25|rrf|pit");
  }
}

}  // namespace
}  // namespace tavolin::scoring
