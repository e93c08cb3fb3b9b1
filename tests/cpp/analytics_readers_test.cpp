/*
 * Checks the consumers of the graph: Mermaid text, coupling figures, hotspots, the graph summary
 * and the grouped export. The Mermaid tests and some coupling tests build a quotient graph by
 * hand, which gives direct control over weights and tallies. The others start from a fragment
 * graph and pass level or edge types as text, so grouping and argument errors are covered too.
 * Expected lists are written in full order, because sorting and tie-breaking are part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include "analytics/coupling.hpp"
#include "analytics/graph_summary.hpp"
#include "analytics/hotspots.hpp"
#include "analytics/mermaid.hpp"
#include "analytics_test_support.hpp"
#include "graph/export/export_view.hpp"
#include "graph/export/graph_json.hpp"

namespace tavolin::analytics {
namespace {

using graph::EdgeCategory;
using testing::handle;
using testing::QuotientBuilder;

TEST(Mermaid, EmptyGraphOrNoNodesDrawn) {
  // With nothing to draw, the output is still a valid header line.
  EXPECT_EQ(to_mermaid(QuotientGraph{}, 50), "graph LR\n");
  EXPECT_EQ(to_mermaid(QuotientBuilder().node("a", 1.0).build(), 0), "graph LR\n");
}

// A node's total is its internal weight plus the weight of the edges touching it in either
// direction. The tie between a and b goes to the smaller key, and the n-numbers follow this
// drawing order.
TEST(Mermaid, HeaviestNodesAndTheEdgesAmongThem) {
  // Totals: a 5, b 5, c 9; with two drawn, b is left out and so is a-b.
  QuotientGraph q = QuotientBuilder()
                        .node("b", 4.0)
                        .node("a", 0.0)
                        .node("c", 5.0)
                        .edge("a", "b", 1.0)
                        .edge("a", "c", 4.0, {{EdgeCategory::Semantic, 3}, {EdgeCategory::Structural, 1}})
                        .build();
  // The number in an edge label is the summed weight, 4.0, and not the count of 3 behind the
  // leading category.
  EXPECT_EQ(to_mermaid(q, 2), "graph LR\n    n0[\"c\"]\n    n1[\"a\"]\n    n1 -->|\"semantic: 4\"| n0\n");
  EXPECT_EQ(to_mermaid(q, 3),
            "graph LR\n    n0[\"c\"]\n    n1[\"a\"]\n    n2[\"b\"]\n"
            "    n1 -->|\"semantic: 4\"| n0\n    n1 -->|\"semantic: 1\"| n2\n");
}

TEST(Mermaid, EqualWeightsByKeysAndTiedTalliesByName) {
  // The edges are added with c first, yet a-b is printed before a-c, because equal weights are
  // ordered by key. In the tied tallies, "history" wins over "semantic", and "semantic" over
  // "structural".
  QuotientGraph q = QuotientBuilder()
                        .node("a")
                        .node("b")
                        .node("c")
                        .edge("a", "c", 2.0, {{EdgeCategory::Semantic, 1}, {EdgeCategory::Structural, 1}})
                        .edge("a", "b", 2.0, {{EdgeCategory::Semantic, 2}, {EdgeCategory::History, 2}})
                        .build();
  EXPECT_EQ(to_mermaid(q, 50),
            "graph LR\n    n0[\"a\"]\n    n1[\"b\"]\n    n2[\"c\"]\n"
            "    n0 -->|\"history: 2\"| n1\n    n0 -->|\"semantic: 2\"| n2\n");
}

// Brackets, the hash and the quote become numbered or named entities, while the bar and angle
// brackets stay. The hash has to be escaped without touching the entities, which contain one
// themselves. An empty label falls back to the key without its trailing slash, or to "root" if
// nothing is left, and an edge with an empty tally shows "?".
TEST(Mermaid, DisplayTextsAreEscaped) {
  QuotientGraph q = QuotientBuilder()
                        .node("k1", 3.0, "a[b]#c\"|<>")
                        .node("src/", 2.0, "")
                        .node("/", 1.0, "")
                        .edge("k1", "src/", 0.5, {})
                        .build();
  EXPECT_EQ(to_mermaid(q, 50),
            "graph LR\n    n0[\"a#91;b#93;#35;c#quot;|<>\"]\n    n1[\"src\"]\n    n2[\"root\"]\n"
            "    n0 -->|\"?: 0.5\"| n1\n");
}

TEST(Mermaid, WeightTexts) {
  // Whole numbers print without decimals, others with one, so 2.96 becomes "3.0" but 3.0 becomes
  // "3". Rounding uses the exact binary value: 0.25 and 2.25 are true ties and go to the even
  // digit, 2.35 and 0.05 are stored slightly high and go up, 1.45 slightly low and goes down.
  // Negative zero loses its sign.
  std::vector<std::pair<double, std::string>> cases = {
      {2.96, "3.0"}, {0.25, "0.2"}, {3.0, "3"},   {2.25, "2.2"}, {2.35, "2.4"},  {0.05, "0.1"},
      {1.45, "1.4"}, {0.0, "0"},    {-2.0, "-2"}, {-0.0, "0"},   {12.5, "12.5"}, {1e20, "100000000000000000000"},
      {0.3 + 0.6, "0.9"}};
  for (const auto& [weight, text] : cases) EXPECT_EQ(mermaid_weight(weight), text) << weight;
}

// Cohesion is the internal weight divided by the sum of internal, outgoing and incoming weight,
// and coupling is the remaining share. Instability is fan-out divided by fan-in plus fan-out. For
// "a" that gives 1/3, 2/3 and 1/2, rounded to three decimals. A zero denominator gives 0.
TEST(Coupling, FiguresOfEveryModule) {
  QuotientGraph q = QuotientBuilder()
                        .node("b")
                        .node("a/")
                        .node("a", 1.0)
                        .node("inner", 2.0)
                        .node("lone")
                        .edge("a", "b", 1.0)
                        .edge("b", "a", 1.0)
                        .edge("a/", "b", 1.0)
                        .build();
  // Sorted by name, whatever the insertion order; "a" and "a/" stay separate modules.
  std::vector<ModuleMetrics> m = module_metrics(q);
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].name, "a");
  EXPECT_EQ(m[1].name, "a/");
  EXPECT_EQ(m[2].name, "b");
  EXPECT_EQ(m[0].cohesion, 0.333);  // I = 1, O = 1, N = 1
  EXPECT_EQ(m[0].coupling, 0.667);
  EXPECT_EQ(m[1].instability, 1.0);  // only depends on others
  EXPECT_EQ(m[2].fan_in, 2u);        // fan_in 2, fan_out 1
  EXPECT_EQ(m[2].fan_out, 1u);
  EXPECT_EQ(m[2].instability, 0.333);
  EXPECT_EQ(m[0].instability, 0.5);
  const ModuleMetrics& inner = m[3];  // only internal weight
  EXPECT_EQ(inner.cohesion, 1.0);
  EXPECT_EQ(inner.coupling, 0.0);
  EXPECT_EQ(inner.instability, 0.0);
  EXPECT_EQ(inner.fan_in + inner.fan_out, 0u);
  EXPECT_EQ(m[4].cohesion, 0.0);  // nothing at all
  EXPECT_EQ(round3(2.0 / 3.0), 0.667);
}

TEST(Coupling, FanInOneFanOutTwo) {
  QuotientGraph q = QuotientBuilder().node("x").node("y").node("z").edge("x", "y", 1).edge("x", "z", 1).edge("z", "x", 1).build();
  // Fan-in 1 and fan-out 2 give 2/3.
  EXPECT_EQ(module_metrics(q)[0].instability, 0.667);
}

TEST(Coupling, ParsesLevelThenEdgeTypes) {
  auto h = handle({{"/r/a/x.py"}, {"/r/b/y.py"}, {"/r/top.py"}}, {{0, 1, 1.0}, {1, 0, 1.0, EdgeCategory::TestEdge}});
  // Both arguments are wrong here, and the level is the one reported because it is parsed first.
  EXPECT_EQ(coupling_metrics(h, "Directory", std::vector<std::string>{"oops"}).error().message,
            "unknown quotient level: Directory");
  EXPECT_EQ(coupling_metrics(h, "file", std::vector<std::string>{"semantic", "oops"}).error().message,
            "unknown edge category: oops");

  std::vector<ModuleMetrics> files = coupling_metrics(h, "file", std::nullopt).value();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "a/x.py");
  EXPECT_EQ(files[2].name, "top.py");  // a file without edges is still listed
  EXPECT_EQ(files[0].fan_in, 1u);

  // An empty list admits no edges, yet each directory is still listed, with all figures at zero.
  std::vector<ModuleMetrics> none = coupling_metrics(h, "directory", std::vector<std::string>{}).value();
  for (const ModuleMetrics& m : none) {
    EXPECT_EQ(m.cohesion + m.coupling + m.instability, 0.0) << m.name;
    EXPECT_EQ(m.fan_in + m.fan_out, 0u) << m.name;
  }
  // Only the edge from b to a is a test edge, so "a" has an incoming edge and no outgoing one.
  std::vector<ModuleMetrics> tests = coupling_metrics(h, "directory", std::vector<std::string>{"test_edge"}).value();
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(tests[0].name, ".");
  EXPECT_EQ(tests[1].name, "a");
  EXPECT_EQ(tests[1].fan_in, 1u);
  EXPECT_EQ(tests[1].fan_out, 0u);
}

// Turns the ranking into tuples, so that order, scores and degrees are compared in one
// expectation.
std::vector<std::tuple<std::string, double, uint32_t>> flat(const std::vector<Hotspot>& spots) {
  std::vector<std::tuple<std::string, double, uint32_t>> out;
  for (const Hotspot& s : spots) out.emplace_back(s.label, s.score, s.out_degree);
  return out;
}

using Flat = std::vector<std::tuple<std::string, double, uint32_t>>;

TEST(Hotspots, RanksFilesByFanOut) {
  // The out-degree counts distinct target files: both fragments of "a" point to "b", which counts
  // once, and the edge inside "a" does not count. In these cases the score is half the out-degree
  // divided by the largest one, so "a" gets 0.5 and "b" 0.5 * 1 / 2 = 0.25.
  auto h = handle({{"/r/a", 1, 1}, {"/r/a", 5, 9}, {"/r/b"}, {"/r/c"}},
                  {{0, 2, 1.0}, {1, 2, 1.0, EdgeCategory::Structural}, {1, 3, 1.0}, {2, 3, 1.0}, {0, 1, 1.0}});
  EXPECT_EQ(flat(hotspots(h, 2, std::nullopt).value()), (Flat{{"a", 0.5, 2}, {"b", 0.25, 1}}));
  EXPECT_EQ(flat(hotspots(h, 10, std::nullopt).value()), (Flat{{"a", 0.5, 2}, {"b", 0.25, 1}, {"c", 0.0, 0}}));
  EXPECT_TRUE(hotspots(h, 0, std::nullopt)->empty());
  // Without admitted edges the result is empty and not a list of zeros.
  EXPECT_TRUE(hotspots(h, 10, std::vector<std::string>{})->empty());
  // Only a to b is left, so the largest out-degree drops to 1 and "a" still scores 0.5.
  EXPECT_EQ(flat(hotspots(h, 10, std::vector<std::string>{"structural"}).value()),
            (Flat{{"a", 0.5, 1}, {"b", 0.0, 0}, {"c", 0.0, 0}}));
  EXPECT_EQ(hotspots(h, 10, std::vector<std::string>{"semantic", "bogus", "nope"}).error().message,
            "unknown edge category: bogus");
}

TEST(Hotspots, InnerEdgesAloneGiveNothing) {
  auto h = handle({{"/r/a.py", 1, 2}, {"/r/a.py", 3, 4}, {"/r/b.py"}}, {{0, 1, 1.0}, {1, 0, 1.0}});
  // No file points to another one, so there is no largest out-degree to scale by and nothing is
  // listed.
  EXPECT_TRUE(hotspots(h, 10, std::nullopt)->empty());
}

TEST(Hotspots, ScoresRoundToFourDecimalsAndTiesGoByLabel) {
  // The largest out-degree is 3, so one target gives 0.5 / 3, rounded to 0.1667. The last path
  // checks that backslashes are normalised before labels are made and compared.
  auto h = handle({{"/r/ab"}, {"/r/abc"}, {"/r/x"}, {"/r/y"}, {"/r/z"}, {"/r\\w\\v.py"}},
                  {{0, 2, 1.0}, {0, 3, 1.0}, {0, 4, 1.0}, {1, 2, 1.0}, {5, 2, 1.0}});
  // The limit of 4 cuts within the files of score 0: "x" stays, while "y" and "z" are dropped.
  EXPECT_EQ(flat(hotspots(h, 4, std::nullopt).value()),
            (Flat{{"ab", 0.5, 3}, {"abc", 0.1667, 1}, {"w/v.py", 0.1667, 1}, {"x", 0.0, 0}}));
}

TEST(GraphSummary, WorkedExampleAtEveryLevel) {
  auto h = handle({{"/r/a.py", 1, 5, "f"}, {"/r/a.py", 10, 20}, {"/r/b.py", 1, 3, "g"}},
                  {{0, 2, 1.0}, {1, 2, 1.0, EdgeCategory::Structural}, {2, 0, 1.0}});
  using Counts = std::vector<std::pair<std::string, uint64_t>>;
  auto labels = [](const GraphSummary& s) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (const InDegree& e : s.top_in_degree) out.emplace_back(e.label, e.in_degree);
    return out;
  };
  GraphSummary fragment = graph_summary(h, 10, "fragment").value();
  EXPECT_EQ(fragment.node_count, 3u);
  EXPECT_EQ(fragment.edge_count, 3u);
  EXPECT_EQ(fragment.file_count, 2u);
  EXPECT_EQ(fragment.density, 0.5);
  EXPECT_EQ(fragment.edge_type_counts, (Counts{{"semantic", 2}, {"structural", 1}}));
  EXPECT_EQ(labels(fragment), (Counts{{"g", 2}, {"f", 1}}));

  // Grouping leaves two edges, one per direction, so density is 2 / (2 * 1) = 1. The type counts
  // and in-degrees still count the underlying fragment edges, which is why b.py has 2.
  GraphSummary file = graph_summary(h, 10, "file").value();
  EXPECT_EQ(file.node_count, 2u);
  EXPECT_EQ(file.edge_count, 2u);
  EXPECT_EQ(file.file_count, 2u);
  EXPECT_EQ(file.density, 1.0);
  EXPECT_EQ(file.edge_type_counts, (Counts{{"semantic", 2}, {"structural", 1}}));
  EXPECT_EQ(labels(file), (Counts{{"b.py", 2}, {"a.py", 1}}));

  // Everything falls into the root directory, so all edges are internal and drop out. A single
  // node has no possible pairs, and its density is 0. The file count does not depend on the level.
  GraphSummary directory = graph_summary(h, 10, "directory").value();
  EXPECT_EQ(directory.node_count, 1u);
  EXPECT_EQ(directory.edge_count, 0u);
  EXPECT_EQ(directory.density, 0.0);
  EXPECT_TRUE(directory.edge_type_counts.empty());
  EXPECT_TRUE(directory.top_in_degree.empty());
  EXPECT_EQ(directory.file_count, 2u);

  // The limit shortens only the ranking; the type counts stay complete.
  GraphSummary none = graph_summary(h, 0, "fragment").value();
  EXPECT_TRUE(none.top_in_degree.empty());
  EXPECT_EQ(none.edge_type_counts.size(), 2u);
  EXPECT_EQ(graph_summary(h, 10, "Fragment").error().message, "unknown quotient level: Fragment");
}

TEST(GraphSummary, OneFileAndFragmentOrder) {
  // The only edge runs inside one file, so it disappears at file level but counts at fragment
  // level.
  auto one = handle({{"/r/a.py", 1, 2}, {"/r/a.py", 3, 4}}, {{0, 1, 1.0}});
  GraphSummary file = graph_summary(one, 10, "file").value();
  EXPECT_EQ(file.node_count, 1u);
  EXPECT_EQ(file.edge_count, 0u);
  EXPECT_EQ(file.density, 0.0);
  EXPECT_TRUE(file.edge_type_counts.empty());
  EXPECT_TRUE(file.top_in_degree.empty());
  EXPECT_EQ(graph_summary(one, 10, "fragment")->edge_type_counts.size(), 1u);  // inner edges count here

  auto h = handle({{"/r/a/c.py", 1, 1}, {"/r/a/b.py", 10, 11}, {"/r/a/b.py", 9, 9, ""}, {"/r/src/lib.rs", 12, 20},
                   {"/r/z.py"}},
                  {{4, 0, 1.0}, {4, 1, 1.0}, {4, 2, 1.0}, {4, 3, 1.0}, {0, 3, 1.0}});
  GraphSummary s = graph_summary(h, 3, "fragment").value();
  ASSERT_EQ(s.top_in_degree.size(), 3u);
  EXPECT_EQ(s.top_in_degree[0].label, "lib.rs:12");
  EXPECT_EQ(s.top_in_degree[1].label, "b.py:9");  // an empty symbol labels by file and line
  EXPECT_EQ(s.top_in_degree[2].label, "b.py:10");
  EXPECT_EQ(s.density, 5.0 / 20.0);
}

TEST(GraphSummary, DensityIsUnrounded) {
  auto h = handle({{"/r/a"}, {"/r/b"}, {"/r/c"}}, {{0, 1, 1.0}, {1, 2, 1.0}});
  // Two edges over 3 * 2 pairs, compared exactly, so rounding the density would fail here.
  EXPECT_EQ(graph_summary(h, 10, "fragment")->density, 2.0 / 6.0);
}

TEST(GroupExport, FileLevelNodesAndEdges) {
  // Nodes are ordered by id, so b.py comes first although its fragment is given last. A file node
  // has its tokens summed, 3 + 4 = 7, and leaves lines and symbol empty.
  auto h = handle({{"/r/src/a.py", 1, 2, "f", 3}, {"/r/src/a.py", 5, 6, std::nullopt, 4}, {"/r/b.py", 1, 1, "g", 1}},
                  {{0, 2, 0.1}, {1, 2, 0.2, EdgeCategory::Structural}, {2, 0, 0.5, EdgeCategory::History}});
  auto view = graph::export_view(h, "file");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->nodes.size(), 2u);
  const graph::ExportNode& b = view->nodes[0];
  EXPECT_EQ(b.id, "b.py");
  EXPECT_EQ(view->nodes[1].id, "src/a.py");
  EXPECT_EQ(view->nodes[1].label, "a.py");
  EXPECT_EQ(view->nodes[1].path, "src/a.py");
  EXPECT_EQ(view->nodes[1].lines, "");
  EXPECT_EQ(view->nodes[1].kind, "file");
  EXPECT_EQ(view->nodes[1].symbol, "");
  EXPECT_EQ(view->nodes[1].token_count, 7u);
  ASSERT_EQ(view->edges.size(), 2u);
  EXPECT_EQ(view->edges[0].source, "b.py");
  EXPECT_EQ(view->edges[0].category, "history");
  const graph::ExportEdge& out = view->edges[1];
  EXPECT_EQ(out.source, "src/a.py");
  EXPECT_EQ(out.target, "b.py");
  EXPECT_EQ(out.source_symbol, "");
  EXPECT_EQ(out.weight, 0.1 + 0.2);  // summed, not rounded
  EXPECT_EQ(out.category, "semantic");  // one semantic, one structural
  EXPECT_EQ(view->node_count, 2u);
  EXPECT_EQ(view->edge_count, 2u);
  // The sum of 0.1 and 0.2 is not the double nearest to 0.3, so the JSON has to carry all 17
  // significant digits to keep the value.
  EXPECT_NE(graph::write_graph_json(*view).find("\"weight\": 0.30000000000000004"), std::string::npos);
}

TEST(GroupExport, DirectoryLevelRootGroupAndSaturatedTokens) {
  // The two files in the root add up to 8000000000 tokens, more than 32 bits can hold. The sum
  // stops at 4294967295, where wrapping would show 3705032704.
  auto h = handle({{"/r/a.py", 1, 1, std::nullopt, 4000000000u}, {"/r/b.py", 1, 1, std::nullopt, 4000000000u},
                   {"/r/lib/c.py"}},
                  {{2, 0, 1.0}});
  auto view = graph::export_view(h, "directory");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->nodes.size(), 2u);
  EXPECT_EQ(view->nodes[0].id, ".");
  EXPECT_EQ(view->nodes[0].label, ".");
  EXPECT_EQ(view->nodes[0].kind, "directory");
  EXPECT_EQ(view->nodes[0].token_count, 4294967295u);
  EXPECT_EQ(view->nodes[1].id, "lib");
  ASSERT_EQ(view->edges.size(), 1u);
  EXPECT_EQ(view->edges[0].source, "lib");
  EXPECT_EQ(view->edges[0].target, ".");

  // A graph without fragments still exports successfully, as an empty view.
  auto empty = graph::export_view(handle({}, {}), "directory");
  EXPECT_TRUE(empty->nodes.empty());
  EXPECT_EQ(empty->node_count, 0u);
}

}  // namespace
}  // namespace tavolin::analytics
