/*
 * Checks edge damping and capping on small graphs whose results can be worked out by hand.
 * Builders with given weights go through damp_and_cap_edges, or through damping_context and
 * damp_builder_edges where a middle stage is of interest, and the tests look up single edges or
 * compare the whole output. The cases cover merging, semantic fan-out, hub damping, both cuts,
 * protection and the counters. The last two run larger inputs, to show that the output does not
 * depend on the thread count and that a stop leaves no source half done.
 */
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "graph/damping.hpp"
#include "graph_test_support.hpp"

namespace tavolin::graph {
namespace {

using testing::fid;
using C = EdgeCategory;

// Nodes named n000, n001, … so that node numbers follow the names.
NodeTable nodes(size_t count) {
  NodeTable table;
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    // Zero padding makes text order equal number order: n002 comes before n010, where n2 would
    // come after n10.
    std::snprintf(name, sizeof name, "n%03zu", i);
    table.push_back(fid(name));
  }
  return table;
}

// Factor 1 and no blocks, so any change of a weight comes from damping alone.
BuilderEdges builder(C category, std::vector<BuilderEdge> edges) { return BuilderEdges{std::move(edges), category, 1.0, {}}; }

// Gives a pointer into the caller's vector, or null when the pair is absent. Tests that
// dereference it directly need a cap wide enough to keep the edge.
const RawEdge* find(const std::vector<RawEdge>& edges, uint32_t s, uint32_t t) {
  for (const RawEdge& e : edges)
    if (e.source == s && e.target == t) return &e;
  return nullptr;
}

// The pair counts as a sibling edge because that builder comes first, so fan-out damping does not
// apply, and an in-degree of 1 is not above the threshold of 1. The heavier weight therefore
// arrives unchanged.
TEST(DampAndCap, MergesReportsOfOnePair) {
  std::vector<BuilderEdges> builders = {builder(C::Sibling, {{0.4, 0, 1}}), builder(C::Semantic, {{0.7, 0, 1}})};
  DampedEdges out = damp_and_cap_edges(nodes(2), builders, 64);
  ASSERT_EQ(out.edges.size(), 1u);
  EXPECT_EQ(out.edges[0].weight, 0.7);
  EXPECT_EQ(out.edges[0].category, C::Sibling);  // the first producer's
  EXPECT_TRUE(out.edges[0].is_protected);        // the semantic report was
}

TEST(DampAndCap, SemanticFanOutIntoFiles) {
  // Source 0 links into four files (divided by 2); source 1 into two files
  // through three fragments (unchanged).
  NodeTable table = {fid("a.py"), fid("b.py"), fid("f1.py"), fid("f2.py"), fid("f3.py"), fid("f4.py"),
                     fid("g1.py", 1, 5), fid("g1.py", 6, 9), fid("g2.py")};
  std::vector<BuilderEdges> builders = {
      builder(C::Semantic, {{0.8, 0, 2}, {0.8, 0, 3}, {0.8, 0, 4}, {0.8, 0, 5}, {0.8, 1, 6}, {0.8, 1, 7}, {0.8, 1, 8}})};
  DampedEdges out = damp_and_cap_edges(table, builders, 64);
  // Four files give 0.8 / sqrt(4) = 0.4. Source 1 also has three targets, but two of them are
  // fragments of g1.py, so it counts two files and stays at 0.8.
  for (uint32_t t = 2; t <= 5; ++t) EXPECT_DOUBLE_EQ(find(out.edges, 0, t)->weight, 0.4);
  for (uint32_t t = 6; t <= 8; ++t) EXPECT_DOUBLE_EQ(find(out.edges, 1, t)->weight, 0.8);
}

// Builder edges giving target i of `counts` that many distinct sources.
std::vector<BuilderEdge> in_degrees(const std::vector<uint32_t>& counts, uint32_t first_source) {
  // Sources are reused from one target to the next: counts {1, 2} from source 100 give 100 to 0,
  // 100 to 1 and 101 to 1. Starting at 100 keeps the sources apart from the targets, so they have
  // no in-degree of their own.
  std::vector<BuilderEdge> edges;
  for (uint32_t t = 0; t < counts.size(); ++t)
    for (uint32_t k = 0; k < counts[t]; ++k) edges.push_back({0.5, first_source + k, t});
  return edges;
}

// The rank is ceil(0.95 n): five values take the 5th, four the 4th and twenty the 19th. No values
// at all give 0.
TEST(DampingContext, HubThresholdIsTheNearestRankPercentile) {
  struct Case {
    std::vector<uint32_t> counts;
    double threshold;
  };
  std::vector<uint32_t> one_to_twenty;
  for (uint32_t i = 1; i <= 20; ++i) one_to_twenty.push_back(i);
  for (const Case& c : {Case{{1, 1, 2, 5, 40}, 40.0}, Case{{1, 1, 2, 9}, 9.0}, Case{one_to_twenty, 19.0},
                        Case{{1}, 1.0}, Case{{}, 0.0}}) {
    // Most of the 200 nodes have no incoming edge. If they counted, the first case would take rank
    // 190 of 200 and find 0 instead of 40.
    std::vector<BuilderEdges> builders = {builder(C::History, in_degrees(c.counts, 100))};
    EXPECT_EQ(damping_context(nodes(200), builders, 64).hub_threshold, c.threshold) << c.counts.size();
  }
}

TEST(DampAndCap, HubDampingSparesStructuralAndTestEdges) {
  // Targets 0..19 with in-degrees 1..20 (threshold 19); three of the twenty
  // reports into target 19 come from other categories.
  std::vector<uint32_t> counts;
  for (uint32_t i = 1; i <= 20; ++i) counts.push_back(i);
  std::vector<BuilderEdge> history = in_degrees(counts, 100);
  // Takes sources 100 to 102 away from target 19, so that the three other builders are the first
  // producers of those pairs while the in-degree stays at 20.
  std::erase_if(history, [](const BuilderEdge& e) { return e.target == 19 && e.source < 103; });
  std::vector<BuilderEdges> builders = {builder(C::Sibling, {{0.05, 100, 19}}), builder(C::Structural, {{0.5, 101, 19}}),
                                        builder(C::TestEdge, {{0.5, 102, 19}}), builder(C::History, history)};
  DampedEdges out = damp_and_cap_edges(nodes(200), builders, 64);
  // ln(21) is about 3.04, and 0.05 / 3.04 is about 0.0164; the next line checks the same value
  // exactly.
  EXPECT_NEAR(find(out.edges, 100, 19)->weight, 0.0164, 0.00005);
  EXPECT_DOUBLE_EQ(find(out.edges, 100, 19)->weight, 0.05 / std::log(21.0));
  EXPECT_EQ(find(out.edges, 101, 19)->weight, 0.5);
  EXPECT_EQ(find(out.edges, 102, 19)->weight, 0.5);
  EXPECT_DOUBLE_EQ(find(out.edges, 103, 19)->weight, 0.5 / std::log(21.0));
  EXPECT_EQ(find(out.edges, 100, 18)->weight, 0.5);  // in-degree 19 equals the threshold
}

// Rank 19 of the twenty in-degrees is 1, so only the target with two reports is a hub and is
// divided by ln(3), about 1.1. Dividing the others by ln(2), about 0.69, would have raised 0.5 to
// 0.72.
TEST(DampAndCap, HubDivisorIsAtLeastOne) {
  // Nineteen targets with one report and one with two: threshold 1.
  std::vector<uint32_t> counts(19, 1);
  counts.push_back(2);
  std::vector<BuilderEdges> builders = {builder(C::History, in_degrees(counts, 100))};
  DampedEdges out = damp_and_cap_edges(nodes(200), builders, 64);
  EXPECT_DOUBLE_EQ(find(out.edges, 100, 19)->weight, 0.5 / std::log(3.0));
  EXPECT_EQ(find(out.edges, 100, 0)->weight, 0.5);
}

TEST(DampAndCap, SemanticEdgesIntoHubsFollowOnlyTheFanOutRule) {
  // Target 0 is a hub (in-degree 20, every other target 1: threshold 1).
  // Source 100 has semantic edges into nine files, source 101 into two.
  std::vector<BuilderEdge> semantic, history;
  // Source 100 ends with targets 0 to 8, nine files, and so a divisor of 3. Source 101 has targets
  // 0 and 9, too few to be damped.
  for (uint32_t s = 100; s < 120; ++s) semantic.push_back({0.9, s, 0});
  for (uint32_t t = 1; t <= 8; ++t) semantic.push_back({0.9, 100, t});
  semantic.push_back({0.9, 101, 9});
  // These twenty extra targets hold the threshold at 1: rank 29 of 30. Without them there would be
  // ten targets, rank 10 would be target 0 itself with 20, and it would not be above the
  // threshold.
  for (uint32_t k = 0; k < 20; ++k) history.push_back({0.5, 120 + k, 10 + k});
  std::vector<BuilderEdges> builders = {builder(C::Semantic, semantic), builder(C::History, history)};
  DampedEdges out = damp_and_cap_edges(nodes(200), builders, 64);
  EXPECT_DOUBLE_EQ(find(out.edges, 100, 0)->weight, 0.3);
  // ln(21) would have brought this down to about 0.3, so an unchanged 0.9 shows that the hub rule
  // was passed over.
  EXPECT_EQ(find(out.edges, 101, 0)->weight, 0.9);
}

// No target is damped here: the in-degrees are 1, 1, 1 and 2, which puts the threshold at 2.
TEST(DampAndCap, PerBuilderAndFinalCap) {
  NodeTable table = nodes(8);
  std::vector<BuilderEdges> builders = {builder(C::Structural, {{0.3, 0, 7}, {0.9, 0, 4}, {0.9, 0, 2}, {0.5, 0, 3}}),
                                        builder(C::Config, {{0.95, 0, 3}, {0.1, 1, 2}})};
  DampingContext ctx = damping_context(table, builders, 2);
  // The first cut keeps targets 2 and 4 at 0.9 and drops 3 at 0.5 and 7 at 0.3.
  std::vector<RawEdge> kept = damp_builder_edges(builders[0], ctx);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(find(kept, 0, 2) && find(kept, 0, 4));

  DampedEdges out = damp_and_cap_edges(table, builders, 2);
  std::vector<std::tuple<uint32_t, uint32_t, double>> got;
  for (const RawEdge& e : out.edges) got.emplace_back(e.source, e.target, e.weight);
  // After the merge source 0 has target 3 at 0.95 from the config builder and targets 2 and 4 at
  // 0.9. The second cut takes 3, then 2, since the lower target wins the tie.
  EXPECT_EQ(got, (decltype(got){{0, 3, 0.95}, {0, 2, 0.9}, {1, 2, 0.1}}));
  // Source 0 has four distinct pairs against a cap of 2; source 1 has one.
  EXPECT_EQ(out.stats.capped_nodes, (NodeTable{table[0]}));
  // Pair 0 to 3 is reported twice and counted once, so six reports make five pairs.
  EXPECT_EQ(out.stats.edges_before_cap, 5u);
  EXPECT_EQ(out.stats.final_edges, 3u);
  EXPECT_EQ(out.stats.edges_dropped_by_cap, 2u);
  EXPECT_EQ(out.stats.nodes_capped, 1u);
  EXPECT_EQ(out.stats.max_edges_per_node, 2u);
}

// The limit lies at 0.3 or just above and is strict: 0.31 and 0.35 protect, 0.3 does not. Category
// and weight must both qualify in the same report; they are not gathered from different builders.
TEST(DampAndCap, ProtectedFlagFollowsEachBuildersOwnCategory) {
  std::vector<BuilderEdges> builders = {builder(C::TestEdge, {{0.35, 0, 1}, {0.3, 0, 2}}),
                                        builder(C::Semantic, {{0.2, 1, 2}}), builder(C::Sibling, {{0.9, 1, 2}}),
                                        builder(C::Config, {{0.31, 2, 0}})};
  DampedEdges out = damp_and_cap_edges(nodes(3), builders, 64);
  EXPECT_TRUE(find(out.edges, 0, 1)->is_protected);
  EXPECT_FALSE(find(out.edges, 0, 2)->is_protected);
  EXPECT_FALSE(find(out.edges, 1, 2)->is_protected);  // semantic first, but only the sibling report was heavy
  EXPECT_EQ(find(out.edges, 1, 2)->category, C::Semantic);
  EXPECT_EQ(find(out.edges, 1, 2)->weight, 0.9);
  EXPECT_TRUE(find(out.edges, 2, 0)->is_protected);
}

// With one place to give, the loop at 0.9 pushes out the edge to another node at 0.5.
TEST(DampAndCap, SelfLoopTakesAPlace) {
  std::vector<BuilderEdges> builders = {builder(C::Structural, {{0.9, 0, 0}, {0.5, 0, 1}})};
  DampedEdges out = damp_and_cap_edges(nodes(2), builders, 1);
  ASSERT_EQ(out.edges.size(), 1u);
  EXPECT_EQ(out.edges[0].target, 0u);
}

// NaN edges lie on both sides of the number, in input order and by target, so neither order could
// let target 2 win by chance.
TEST(DampAndCap, NaNWeightsRankLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<BuilderEdges> builders = {builder(C::Structural, {{nan, 0, 1}, {0.5, 0, 2}, {nan, 0, 3}})};
  DampedEdges out = damp_and_cap_edges(nodes(4), builders, 1);
  ASSERT_EQ(out.edges.size(), 1u);
  EXPECT_EQ(out.edges[0].target, 2u);
}

TEST(DampAndCap, NoEdges) {
  std::vector<BuilderEdges> builders = {builder(C::Semantic, {})};
  DampedEdges out = damp_and_cap_edges(nodes(3), builders, 64);
  EXPECT_TRUE(out.edges.empty());
  EXPECT_TRUE(out.stats.capped_nodes.empty());
  // An empty list of in-degrees has no percentile, so the threshold is defined as 0.
  EXPECT_EQ(damping_context(nodes(3), builders, 64).hub_threshold, 0.0);
}

// Pair 0 to 1 belongs to the first semantic builder, so generic has two reports but one unique
// pair. The two semantic rows are added up, and a builder without edges still gets a row of zeros.
TEST(DampAndCap, CategoryStatsByName) {
  std::vector<BuilderEdges> builders = {builder(C::Semantic, {{0.5, 0, 1}}), builder(C::Generic, {{0.5, 0, 1}, {0.5, 1, 0}}),
                                        builder(C::History, {}), builder(C::Semantic, {{0.5, 1, 2}})};
  DampedEdges out = damp_and_cap_edges(nodes(3), builders, 64);
  std::vector<std::tuple<std::string_view, uint64_t, uint64_t>> stats;
  for (const CategoryEdgeStats& s : out.stats.category_stats) stats.emplace_back(category_name(s.category), s.edges, s.unique);
  EXPECT_EQ(stats, (decltype(stats){{"generic", 2, 1}, {"history", 0, 0}, {"semantic", 2, 2}}));
}

// Three nodes are numbered 0 to 2, so target 3 is the first number outside the table.
TEST(DampAndCap, RejectsEdgesOutsideTheNodeTable) {
  std::vector<BuilderEdges> builders = {builder(C::Semantic, {{0.5, 0, 3}})};
  EXPECT_THROW(damp_and_cap_edges(nodes(3), builders, 64), std::logic_error);
}

TEST(DampAndCap, SameOutputWhateverTheThreadCount) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> node(0, 299);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  std::vector<BuilderEdges> builders;
  // Each builder has about 13 edges per source against a cap of 8, so the cut often falls among
  // tied weights.
  for (C category : {C::Semantic, C::Structural, C::Sibling, C::Config, C::History, C::Semantic}) {
    BuilderEdges b{{}, category, 1.0, {}};
    std::unordered_set<uint64_t> seen;  // one report per pair within a builder
    for (int i = 0; i < 4000; ++i) {
      uint32_t s = node(rng), t = node(rng);
      // Coarse weights make ties, which the order must settle.
      if (seen.insert((uint64_t{s} << 32) | t).second) b.edges.push_back({std::round(weight(rng) * 10) / 10, s, t});
    }
    builders.push_back(std::move(b));
  }
  auto run = [&](int threads) {
    tbb::task_arena arena(threads);
    return arena.execute([&] { return damp_and_cap_edges(nodes(300), builders, 8); });
  };
  DampedEdges one = run(1), many = run(8);
  ASSERT_EQ(one.edges.size(), many.edges.size());
  for (size_t i = 0; i < one.edges.size(); ++i) {
    const RawEdge &a = one.edges[i], &b = many.edges[i];
    ASSERT_TRUE(a.source == b.source && a.target == b.target && a.weight == b.weight && a.category == b.category &&
                a.is_protected == b.is_protected)
        << i;
  }
  EXPECT_EQ(one.stats.capped_nodes, many.stats.capped_nodes);
  // Checks the order strictly: sources rise, weights fall within a source, and targets rise among
  // equal weights.
  for (size_t i = 1; i < one.edges.size(); ++i) {
    const RawEdge &p = one.edges[i - 1], &e = one.edges[i];
    ASSERT_TRUE(p.source < e.source || (p.source == e.source && (p.weight > e.weight ||
                                                                 (p.weight == e.weight && p.target < e.target))));
  }
}

// A stop keeps whole sources: each one's edges as the unstopped step gives
// them, or none; a check that never stops changes nothing.
TEST(DampAndCap, StopKeepsWholeSourcesOnly) {
  // Each source has three targets with weights of about 0.1, 0.2 and 0.3. The cap of 2 drops the
  // lightest, so a source cut off halfway would differ visibly from a finished one.
  std::vector<BuilderEdge> edges;
  for (uint32_t s = 0; s < 2000; ++s)
    for (uint32_t k = 1; k <= 3; ++k) edges.push_back({0.1 * k, s, (s + k * 7) % 2000});
  std::vector<BuilderEdges> builders = {builder(C::Semantic, edges)};
  const DampedEdges full = damp_and_cap_edges(nodes(2000), builders, 2);
  // Atomic because worker threads may ask at the same time.
  std::atomic<int> asked = 0;
  // Builds a check that says go on for the first allowed calls and stop from then on. Making one
  // resets the shared counter, so it has to be made right before the run it serves.
  auto stop_after = [&](int allowed) {
    asked = 0;
    return [&asked, allowed](const std::source_location& site) {
      // The site passed along must be the place in damping.cpp that asks, not some helper it goes
      // through.
      EXPECT_NE(std::string_view(site.file_name()).find("damping.cpp"), std::string_view::npos);
      return asked++ < allowed;
    };
  };
  const DampedEdges going = damp_and_cap_edges(nodes(2000), builders, 2, stop_after(1 << 30));
  EXPECT_GT(asked.load(), 0);
  ASSERT_EQ(going.edges.size(), full.edges.size());
  for (size_t i = 0; i < full.edges.size(); ++i)
    ASSERT_TRUE(going.edges[i].target == full.edges[i].target && going.edges[i].weight == full.edges[i].weight);
  // Refused at the first question, the step must return no edges at all.
  EXPECT_TRUE(damp_and_cap_edges(nodes(2000), builders, 2, stop_after(0)).edges.empty());
  // These allowances run out partway, so some sources are missing from the result.
  for (int allowed : {8, 12}) {
    const DampedEdges cut = damp_and_cap_edges(nodes(2000), builders, 2, stop_after(allowed));
    EXPECT_LT(cut.edges.size(), full.edges.size());
    std::map<uint32_t, std::vector<std::pair<uint32_t, double>>> by_source, full_by_source;
    for (const RawEdge& e : cut.edges) by_source[e.source].emplace_back(e.target, e.weight);
    for (const RawEdge& e : full.edges) full_by_source[e.source].emplace_back(e.target, e.weight);
    // Walks the sources that survived, so a missing one is accepted, but one that is present must
    // have the full list in the same order.
    for (const auto& [source, kept] : by_source) EXPECT_EQ(kept, full_by_source[source]) << source;
  }
}

}  // namespace
}  // namespace tavolin::graph
