#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "graph/lookups.hpp"
#include "graph/project_graph.hpp"
#include "graph_test_support.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::graph {
namespace {

using testing::edge;
using testing::fid;
using testing::graph_of;

std::vector<types::FragmentId> three_nodes() { return {fid("a.py"), fid("b.py"), fid("c.py")}; }

ProjectGraph small_graph() {
  return graph_of(three_nodes(), {edge(0, 2, 0.5, EdgeCategory::Semantic), edge(1, 0, 0.25, EdgeCategory::TestEdge),
                                  edge(0, 1, 1.0, EdgeCategory::Structural)});
}

TEST(BuildGraph, ForwardAndReverseRows) {
  ProjectGraph g = small_graph();
  EXPECT_EQ(g.forward.row_offsets, (std::vector<uint32_t>{0, 2, 3, 3}));
  EXPECT_EQ(g.forward.columns, (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_EQ(g.forward.weights, (std::vector<double>{1.0, 0.5, 0.25}));
  EXPECT_EQ(g.forward.row_sums, (std::vector<double>{1.5, 0.25, 0.0}));
  EXPECT_EQ(g.reverse.row_offsets, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(g.reverse.columns, (std::vector<uint32_t>{1, 0, 0}));
  EXPECT_EQ(g.reverse.weights, (std::vector<double>{0.25, 1.0, 0.5}));
  EXPECT_EQ(g.edge_count(), 3u);
  EXPECT_EQ(g.node_count(), 3u);

  std::vector<std::tuple<uint32_t, uint32_t, EdgeCategory>> index;
  for (const CategoryTriple& t : g.category_index) index.emplace_back(t.source, t.target, t.category);
  EXPECT_EQ(index, (decltype(index){{0, 1, EdgeCategory::Structural},
                                    {0, 2, EdgeCategory::Semantic},
                                    {1, 0, EdgeCategory::TestEdge}}));
}

TEST(BuildGraph, DropsSelfLoopsAndUnusableWeights) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  ProjectGraph g = graph_of({fid("a"), fid("b"), fid("c"), fid("d")},
                            {edge(3, 3, 1.0), edge(0, 1, 0.0), edge(0, 2, -0.5), edge(1, 2, inf), edge(2, 0, nan),
                             edge(2, 1, 1e-320)});
  EXPECT_EQ(g.edge_count(), 1u);
  EXPECT_EQ(g.category_index.size(), 1u);
  EXPECT_EQ(g.forward.columns, (std::vector<uint32_t>{1}));
  EXPECT_EQ(g.forward.row_offsets, (std::vector<uint32_t>{0, 0, 0, 1, 1}));
}

// Rows over many edge blocks, with empty rows between them, against the
// adjacency that sorting every entry gives; with and without edges to drop.
TEST(BuildGraph, LargeGraphsMatchTheAdjacencyBuiltBySorting) {
  constexpr uint32_t kNodes = 20000;
  std::vector<types::FragmentId> ids;
  for (uint32_t i = 0; i < kNodes; ++i) ids.push_back(fid("n" + std::to_string(100000 + i)));
  auto table = std::make_shared<const NodeTable>(testing::numbered(ids).nodes);
  auto index = std::make_shared<const NodeIndex>();
  for (bool with_dropped : {false, true}) {
    std::mt19937 rng(3);
    std::vector<RawEdge> edges;
    std::vector<CsrEntry> forward, reverse;
    for (uint32_t s = 0; s < kNodes; ++s) {
      if (rng() % 4 == 0) continue;  // a row without edges
      std::set<uint32_t> targets;
      for (uint32_t k = rng() % 30; k > 0; --k) targets.insert(rng() % kNodes);
      for (uint32_t t : targets) {
        const double w = with_dropped && rng() % 10 == 0 ? 0.0 : 0.5 + rng() % 7;
        edges.push_back(edge(s, t, w));
        if (w > 0.0 && s != t) forward.push_back({s, t, w}), reverse.push_back({t, s, w});
      }
    }
    ASSERT_GT(edges.size(), size_t{200000});
    tbb::task_arena arena(4);
    ProjectGraph g = arena.execute([&] { return graph_of(ids, edges); });
    const CsrAdjacency want_forward = build_csr(forward, table, kNodes, index);
    const CsrAdjacency want_reverse = build_csr(reverse, table, kNodes, index);
    for (auto [got, want] : {std::pair{&g.forward, &want_forward}, std::pair{&g.reverse, &want_reverse}}) {
      EXPECT_EQ(got->row_offsets, want->row_offsets) << with_dropped;
      EXPECT_EQ(got->columns, want->columns) << with_dropped;
      EXPECT_EQ(got->weights, want->weights) << with_dropped;
      EXPECT_EQ(got->row_sums, want->row_sums) << with_dropped;
    }
    EXPECT_EQ(g.category_index.size(), forward.size());
  }
  EXPECT_THROW(graph_of(ids, {edge(0, 1, 1.0), edge(1, kNodes, 1.0)}), std::logic_error);
}

TEST(BuildGraph, NoEdges) {
  ProjectGraph g = graph_of(three_nodes(), {});
  for (const CsrAdjacency* adj : {&g.forward, &g.reverse}) {
    EXPECT_EQ(adj->row_offsets, (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_TRUE(adj->columns.empty());
    EXPECT_EQ(adj->row_sums, (std::vector<double>{0, 0, 0}));
  }
  EXPECT_EQ(g.edge_count(), 0u);
}

TEST(BuildGraph, CountsTheNodeTable) {
  EXPECT_EQ(build_graph(testing::numbered({fid("a.py", 1, 2), fid("a.py", 1, 2)})).node_count(), 1u);
  EXPECT_EQ(build_graph({}).node_count(), 0u);
  EXPECT_EQ(ProjectGraph{}.node_count(), 0u);
}

// A cancel found between the steps is recorded, and the graph is still whole.
TEST(BuildGraph, AStoppedRunStillGetsTheWholeGraph) {
  const resource::BudgetHandle budget = resource::RunBudget::unbounded();
  budget->cancel_flag()->store(true);
  ProjectGraph g;
  {
    resource::BudgetScope installed(budget);
    g = small_graph();
  }
  const ProjectGraph whole = small_graph();
  EXPECT_EQ(g.forward.columns, whole.forward.columns);
  EXPECT_EQ(g.reverse.columns, whole.reverse.columns);
  EXPECT_EQ(g.reverse.weights, whole.reverse.weights);
  EXPECT_EQ(budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::Cancelled});
}

TEST(BuildGraph, KeepsTheRunsStatistics) {
  auto result = testing::numbered(three_nodes(), {edge(0, 1, 1.0)});
  result.stats.edges_before_cap = 7;
  result.stats.nodes_capped = 2;
  ProjectGraph g = build_graph(std::move(result));
  EXPECT_EQ(g.build_stats.edges_before_cap, 7u);
  EXPECT_EQ(g.build_stats.nodes_capped, 2u);
}

TEST(BuildCsr, RejectsEntriesOutsideTheNodeTable) {
  auto nodes = std::make_shared<const NodeTable>(three_nodes());
  auto index = std::make_shared<const NodeIndex>();
  EXPECT_THROW(build_csr({{3, 0, 1.0}}, nodes, 3, index), std::logic_error);
}

TEST(BuildTransition, SkipsTargetsOutsideTheIndex) {
  auto built = testing::numbered(three_nodes());
  auto nodes = std::make_shared<const NodeTable>(built.nodes);
  auto index = std::make_shared<const NodeIndex>(built.node_index);
  AdjacencyWeightMap weights;
  weights[fid("a.py")][fid("c.py")] = 0.3;
  weights[fid("a.py")][fid("zzz")] = 0.9;  // not a node: skipped
  weights[fid("a.py")][fid("b.py")] = 0.2;
  weights[fid("elsewhere")][fid("a.py")] = 1.0;  // not in the node table: never visited
  CsrAdjacency t = build_transition(weights, nodes, index);
  EXPECT_EQ(t.row_offsets, (std::vector<uint32_t>{0, 2, 2, 2}));
  EXPECT_EQ(t.columns, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(t.weights, (std::vector<double>{0.2, 0.3}));
  EXPECT_DOUBLE_EQ(t.row_sums[0], 0.5);

  CsrAdjacency empty = build_transition(weights, nodes, std::make_shared<const NodeIndex>());
  EXPECT_EQ(empty.row_offsets, (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST(Lookups, EdgesAndCategories) {
  ProjectGraph g = small_graph();
  auto a = fid("a.py"), b = fid("b.py"), c = fid("c.py");
  EXPECT_EQ(node_of(g, c), 2u);
  EXPECT_EQ(edge_category(g, b, a), EdgeCategory::TestEdge);
  EXPECT_EQ(edge_category(g, a, b), EdgeCategory::Structural);
  EXPECT_EQ(edge_category(g, c, a), NO_EDGE_CATEGORY);
  EXPECT_EQ(edge_category(g, a, a), NO_EDGE_CATEGORY);
  EXPECT_EQ(has_edge(g, a, c), 0.5);
  EXPECT_EQ(has_edge(g, c, a), std::nullopt);

  // Differs from a node only in its end line: not a node.
  auto near_a = fid("a.py", 1, 2);
  EXPECT_EQ(node_of(g, near_a), std::nullopt);
  EXPECT_EQ(edge_category(g, near_a, b), NO_EDGE_CATEGORY);
  EXPECT_EQ(has_edge(g, near_a, b), std::nullopt);
  EXPECT_TRUE(out_neighbours(g, near_a).empty());
}

TEST(Lookups, EmptyGraph) {
  ProjectGraph g = graph_of({}, {});
  EXPECT_EQ(edge_category(g, fid("a"), fid("b")), NO_EDGE_CATEGORY);
  EXPECT_EQ(has_edge(g, fid("a"), fid("b")), std::nullopt);
  EXPECT_EQ(edges(g).size(), 0u);
}

TEST(Lookups, NeighboursAndEdgeOrder) {
  ProjectGraph g = small_graph();
  std::vector<std::pair<std::string, double>> out;
  for (Neighbour n : out_neighbours(g, fid("a.py"))) out.emplace_back(n.id.path_view(), n.weight);
  EXPECT_EQ(out, (decltype(out){{"b.py", 1.0}, {"c.py", 0.5}}));
  std::vector<std::pair<std::string, double>> in;
  for (Neighbour n : in_neighbours(g, fid("a.py"))) in.emplace_back(n.id.path_view(), n.weight);
  EXPECT_EQ(in, (decltype(in){{"b.py", 0.25}}));
  EXPECT_TRUE(out_neighbours(g, fid("c.py")).empty());
  EXPECT_TRUE(in_neighbours(g, fid("nowhere")).empty());

  std::vector<std::string> listed;
  for (Edge e : edges(g))
    listed.push_back(std::string(e.source.path_view()) + ">" + std::string(e.target.path_view()) + ":" +
                     std::string(category_name(e.category)));
  EXPECT_EQ(listed, (std::vector<std::string>{"a.py>b.py:structural", "a.py>c.py:semantic", "b.py>a.py:test_edge"}));
}

TEST(Lookups, LastOfParallelTriplesAnswersTheCategory) {
  // Parallel edges never come from the edge run, but the lookup stays defined.
  ProjectGraph g = graph_of({fid("a"), fid("b")}, {edge(0, 1, 0.4, EdgeCategory::Config),
                                                   edge(0, 1, 0.7, EdgeCategory::Config)});
  EXPECT_EQ(edge_category(g, fid("a"), fid("b")), EdgeCategory::Config);
  double w = *has_edge(g, fid("a"), fid("b"));
  EXPECT_TRUE(w == 0.4 || w == 0.7);
}

TEST(Lookups, ContainsFragment) {
  types::FragmentIdSet none, first = {fid("a")}, second = {fid("b")};
  EXPECT_TRUE(contains_fragment(testing::fragment(fid("z"), types::FragmentKind::Excerpt), none, none));
  EXPECT_FALSE(contains_fragment(testing::fragment(fid("z")), first, second));
  EXPECT_TRUE(contains_fragment(testing::fragment(fid("a")), first, none));
  EXPECT_TRUE(contains_fragment(testing::fragment(fid("b")), none, second));
}

TEST(EdgeCategoryNames, CodeNineIsGeneric) {
  EXPECT_EQ(category_name(EdgeCategory::ConfigGeneric), "config_generic");
  EXPECT_EQ(category_name(EdgeCategory::TestEdge), "test_edge");
  EXPECT_EQ(category_name(EdgeCategory::Generic), "generic");
}

}  // namespace
}  // namespace tavolin::graph
