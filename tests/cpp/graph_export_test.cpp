/*
 * Takes a repository graph from raw fragments and edges to an export view, and from that view to
 * JSON or GraphML text. The sample graph feeds both the view test and a GraphML test, so its node
 * numbers, weights and symbols come back as expected values in each. The JSON writer also gets a
 * hand-filled view, which reaches characters and weights the sample does not hold. Writer output
 * is compared as literal text, so indentation, key order and line ends are part of what is pinned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graph/export/export_view.hpp"
#include "graph/export/graph_json.hpp"
#include "graph/export/graphml.hpp"
#include "graph_test_support.hpp"

namespace tavolin::graph {
namespace {

using testing::edge;
using testing::fid;
using testing::numbered;

// The call inside is qualified because the plain name would find this function, not the shared
// builder. A missing symbol and an empty one stay two different inputs here.
types::Fragment fragment(const types::FragmentId& id, std::optional<std::string> symbol, uint32_t tokens) {
  types::Fragment f = testing::fragment(id, types::FragmentKind::Function, tokens);
  f.symbol = std::move(symbol);
  return f;
}

// Edges name nodes by their place in the sorted identity table that numbered() makes, not by the
// order of the fragments passed in. The identities and positions are both read before the
// fragments are moved into the handle; computing the positions inside the final call would leave
// their order against that move open.
RepositoryGraph handle(std::vector<types::Fragment> fragments, std::vector<RawEdge> edges, std::string root) {
  std::vector<types::FragmentId> ids;
  for (const auto& f : fragments) ids.push_back(f.id);
  ProjectGraph graph = build_graph(numbered(ids, std::move(edges)));
  types::FragmentIdMap<size_t> positions = fragment_positions(fragments);
  return make_repository_graph(std::move(fragments), std::move(graph), std::move(root), std::move(positions));
}

// Nodes in table order: a.py:9-9, a.py:10-12, b.py:1-4, /elsewhere/z.py:1-1.
RepositoryGraph sample() {
  auto early = fid("/r/proj/a.py", 9, 9), late = fid("/r/proj/a.py", 10, 12), b = fid("/r/proj/b.py", 1, 4),
       z = fid("/elsewhere/z.py", 1, 1);
  // The fragments are listed out of identity order on purpose of the numbering below: b.py stands
  // first here but is node 3. The symbols cover the three forms: empty, set and missing.
  std::vector<types::Fragment> fragments = {fragment(b, "", 3), fragment(early, "run", 7), fragment(late, std::nullopt, 5),
                                            fragment(z, std::nullopt, 1)};
  // Node numbers: /elsewhere/z.py 0, a.py:9-9 1, a.py:10-12 2, b.py 3.
  return handle(std::move(fragments),
                {edge(1, 3, 1.0, EdgeCategory::Structural), edge(2, 3, 0.12345, EdgeCategory::Semantic),
                 edge(3, 0, 0.99995, EdgeCategory::Generic)},
                "/r/proj");
}

// The name is the last component of the root, and paths under the root lose that prefix:
// /r/proj/a.py becomes a.py.
TEST(ExportView, FragmentNodesAndEdges) {
  auto view = export_view(sample(), "fragment");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->name, "proj");
  EXPECT_EQ(view->type, "project_graph");
  ASSERT_EQ(view->nodes.size(), 4u);
  EXPECT_EQ(view->nodes[0].id, "/elsewhere/z.py:1-1");  // outside the root: unchanged
  const ExportNode& early = view->nodes[1];
  EXPECT_EQ(early.id, "a.py:9-9");
  EXPECT_EQ(early.label, "run (a.py:9-9)");
  EXPECT_EQ(early.path, "a.py");
  EXPECT_EQ(early.lines, "9-9");
  EXPECT_EQ(early.kind, "function");
  EXPECT_EQ(early.symbol, "run");
  EXPECT_EQ(early.token_count, 7u);
  EXPECT_EQ(view->nodes[2].label, "a.py:10-12");
  EXPECT_EQ(view->nodes[3].label, "b.py:1-4");  // an empty symbol is no symbol
  EXPECT_EQ(view->nodes[3].symbol, "");

  ASSERT_EQ(view->edges.size(), 3u);
  // Keys compare as text: "(/r/proj/a.py:10-12, ..." before "(/r/proj/a.py:9-9, ...".
  EXPECT_EQ(view->edges[0].source, "a.py:10-12");
  // Weights are rounded to four decimals, so 0.12345 leaves as 0.1235.
  EXPECT_EQ(view->edges[0].weight, 0.1235);
  EXPECT_EQ(view->edges[0].category, "semantic");
  EXPECT_EQ(view->edges[0].source_symbol, "");
  EXPECT_EQ(view->edges[1].source, "a.py:9-9");
  EXPECT_EQ(view->edges[1].source_symbol, "run");
  EXPECT_EQ(view->edges[1].weight, 1.0);
  // The edge out of b.py comes last because its source path sorts after a.py. Its target lies
  // outside the root and keeps the absolute path, just as the node does, so the edge still matches
  // a node id.
  EXPECT_EQ(view->edges[2].target, "/elsewhere/z.py:1-1");
  EXPECT_EQ(view->edges[2].weight, 1.0);  // 0.99995 rounds up
  EXPECT_EQ(view->edges[2].category, "generic");
  EXPECT_EQ(view->node_count, 4u);
  EXPECT_EQ(view->edge_count, 3u);
}

// Level names match exactly: another case, a plural or an empty string is refused, and the error
// repeats the text as given.
TEST(ExportView, LevelsAndNames) {
  auto wrong = export_view(sample(), "Fragment");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "unknown quotient level: Fragment");
  EXPECT_EQ(export_view(sample(), "files").error().message, "unknown quotient level: files");
  EXPECT_TRUE(export_view(sample(), "file"));
  EXPECT_EQ(export_view(sample(), "").error().message, "unknown quotient level: ");
  // The root "/" has no last component and the byte 0xFF is not valid UTF-8, so both fall back to
  // "unknown". A trailing slash does not count as an empty component.
  EXPECT_EQ(export_view(handle({}, {}, "/"), "fragment")->name, "unknown");
  EXPECT_EQ(export_view(handle({}, {}, "/r/bad\xff"), "fragment")->name, "unknown");
  EXPECT_EQ(export_view(handle({}, {}, "/r/repo/"), "fragment")->name, "repo");
}

TEST(ExportView, RoundingKeepsNonFiniteWeights) {
  EXPECT_EQ(round_export_weight(0.12345), 0.1235);
  // A half goes away from zero on the negative side too; rounding towards the even digit would
  // give zero here.
  EXPECT_EQ(round_export_weight(-0.00005), -0.0001);
  // NaN compares unequal even to itself, so only isnan can check it.
  EXPECT_TRUE(std::isnan(round_export_weight(std::nan(""))));
  EXPECT_EQ(round_export_weight(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

TEST(GraphJson, EmptyGraphDocument) {
  auto view = export_view(handle({}, {}, "/tmp/myrepo"), "fragment");
  EXPECT_EQ(write_graph_json(*view),
            "{\n"
            "  \"name\": \"myrepo\",\n"
            "  \"type\": \"project_graph\",\n"
            "  \"node_count\": 0,\n"
            "  \"edge_count\": 0,\n"
            "  \"nodes\": [],\n"
            "  \"edges\": []\n"
            "}\n");
}

// The view is filled by hand, which lets the counts differ from the list sizes: node_count is 7
// beside one node, so the writer must print the field and not count the list. The type is left
// unset and still comes out as project_graph.
TEST(GraphJson, NodesEdgesAndNumberForms) {
  GraphExport view;
  view.name = "r";
  view.node_count = 7;
  view.edge_count = 2;
  view.nodes.push_back({"a\"b\\c\t.py:1-2", "l\x01", "p/\xc3\xa9", "1-2", "function", "", 4});
  view.edges.push_back({"s", "", "t", "sym", "semantic", 1.0});
  // JSON has no NaN, so this weight is written as null, while the whole number above keeps its
  // decimal point as 1.0.
  view.edges.push_back({"s", "", "u", "", "document", std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(write_graph_json(view),
            "{\n"
            "  \"name\": \"r\",\n"
            "  \"type\": \"project_graph\",\n"
            "  \"node_count\": 7,\n"
            "  \"edge_count\": 2,\n"
            "  \"nodes\": [\n"
            "    {\n"
            "      \"id\": \"a\\\"b\\\\c\\t.py:1-2\",\n"
            "      \"label\": \"l\\u0001\",\n"
            "      \"path\": \"p/\xc3\xa9\",\n"
            "      \"lines\": \"1-2\",\n"
            "      \"kind\": \"function\",\n"
            "      \"symbol\": \"\",\n"
            "      \"token_count\": 4\n"
            "    }\n"
            "  ],\n"
            "  \"edges\": [\n"
            "    {\n"
            "      \"source\": \"s\",\n"
            "      \"source_symbol\": \"\",\n"
            "      \"target\": \"t\",\n"
            "      \"target_symbol\": \"sym\",\n"
            "      \"weight\": 1.0,\n"
            "      \"category\": \"semantic\"\n"
            "    },\n"
            "    {\n"
            "      \"source\": \"s\",\n"
            "      \"source_symbol\": \"\",\n"
            "      \"target\": \"u\",\n"
            "      \"target_symbol\": \"\",\n"
            "      \"weight\": null,\n"
            "      \"category\": \"document\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// Everything ahead of the graph element. The key ids declared here are the ones the data elements
// of nodes and edges refer to, so renaming one means changing both places.
constexpr const char* kGraphmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\"\n"
    "         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "         xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
    "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n"
    "  <key id=\"d_path\" for=\"node\" attr.name=\"path\" attr.type=\"string\"/>\n"
    "  <key id=\"d_lines\" for=\"node\" attr.name=\"lines\" attr.type=\"string\"/>\n"
    "  <key id=\"d_kind\" for=\"node\" attr.name=\"kind\" attr.type=\"string\"/>\n"
    "  <key id=\"d_symbol\" for=\"node\" attr.name=\"symbol\" attr.type=\"string\"/>\n"
    "  <key id=\"d_tokens\" for=\"node\" attr.name=\"token_count\" attr.type=\"int\"/>\n"
    "  <key id=\"d_weight\" for=\"edge\" attr.name=\"weight\" attr.type=\"double\"/>\n"
    "  <key id=\"d_category\" for=\"edge\" attr.name=\"category\" attr.type=\"string\"/>\n";

// With no nodes the graph element still opens and closes on separate lines, and its id is the
// view's name, here the fallback for the root "/".
TEST(Graphml, EmptyGraphIsHeaderAndClosingLines) {
  auto view = export_view(handle({}, {}, "/"), "fragment");
  EXPECT_EQ(graphml::write_graphml(*view),
            std::string(kGraphmlHeader) + "  <graph id=\"unknown\" edgedefault=\"directed\">\n  </graph>\n</graphml>\n");
}

TEST(Graphml, NodesAndEdgesOfTheSampleGraph) {
  auto view = export_view(sample(), "fragment");
  std::string doc = graphml::write_graphml(*view);
  EXPECT_NE(doc.find("    <node id=\"a.py:9-9\">\n"
                     "      <data key=\"d_path\">a.py</data>\n"
                     "      <data key=\"d_lines\">9-9</data>\n"
                     "      <data key=\"d_kind\">function</data>\n"
                     "      <data key=\"d_symbol\">run</data>\n"
                     "      <data key=\"d_tokens\">7</data>\n"
                     "    </node>\n"),
            std::string::npos);
  // The tokens line has to follow the kind line directly; that adjacency is what shows the empty
  // symbol was left out.
  EXPECT_NE(doc.find("    <node id=\"b.py:1-4\">\n      <data key=\"d_path\">b.py</data>\n"
                     "      <data key=\"d_lines\">1-4</data>\n      <data key=\"d_kind\">function</data>\n"
                     "      <data key=\"d_tokens\">3</data>\n"),
            std::string::npos);  // no symbol line
  // Edge ids count up in view order, so e0 is the a.py:10-12 edge. A weight of 1.0 is written as 1
  // here, unlike the 1.0 of the JSON form.
  EXPECT_NE(doc.find("    <edge id=\"e0\" source=\"a.py:10-12\" target=\"b.py:1-4\">\n"
                     "      <data key=\"d_weight\">0.1235</data>\n"
                     "      <data key=\"d_category\">semantic</data>\n"
                     "    </edge>\n"
                     "    <edge id=\"e1\" source=\"a.py:9-9\" target=\"b.py:1-4\">\n"
                     "      <data key=\"d_weight\">1</data>\n"),
            std::string::npos);
  EXPECT_TRUE(doc.ends_with("    </edge>\n  </graph>\n</graphml>\n"));
}

TEST(Graphml, EscapingKeepsTheDocumentWellFormed) {
  // A carriage return needs a character reference because an XML parser turns a raw one into a
  // newline. Newline and tab stay as they are.
  EXPECT_EQ(graphml::escape_xml("a&b<c>d\"e'f\rg\nh\ti"), "a&amp;b&lt;c&gt;d&quot;e&apos;f&#xD;g\nh\ti");
  // XML 1.0 forbids these control characters even as references, so each is replaced by U+FFFD,
  // the bytes EF BF BD.
  EXPECT_EQ(graphml::escape_xml("x\x01y\x1fz"), "x\xEF\xBF\xBDy\xEF\xBF\xBDz");
  EXPECT_EQ(graphml::escape_xml("\xef\xbf\xbe"), "\xEF\xBF\xBD");    // U+FFFE is not an XML character
  EXPECT_EQ(graphml::escape_xml("bad\xff!"), "bad\xEF\xBF\xBD!");    // not UTF-8
  EXPECT_EQ(graphml::escape_xml("\xc3\xa9\xf0\x9f\x98\x80"), "\xc3\xa9\xf0\x9f\x98\x80");
}

// Finite weights use the shortest digits that read back as the same double, without an exponent:
// 0.30000000000000004 needs all its digits, and 1e-7 is spelled out as 0.0000001. INF, -INF and
// NaN are the spellings of the XML Schema double type.
TEST(Graphml, WeightForms) {
  struct Case {
    double weight;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1.0, "1"}, {0.0, "0"}, {12.0, "12"}, {0.35, "0.35"}, {0.1235, "0.1235"},
           {0.30000000000000004, "0.30000000000000004"}, {-2.5, "-2.5"}, {1e-7, "0.0000001"}, {1e20, "100000000000000000000"},
           {std::numeric_limits<double>::infinity(), "INF"}, {-std::numeric_limits<double>::infinity(), "-INF"},
           {std::nan(""), "NaN"}}) {
    EXPECT_EQ(graphml::format_weight(c.weight), c.text) << c.weight;
  }
  // The longest integer part a double can have: 309 digits plus the minus sign.
  EXPECT_EQ(graphml::format_weight(-std::numeric_limits<double>::max()).size(), 310u);
}

}  // namespace
}  // namespace tavolin::graph
