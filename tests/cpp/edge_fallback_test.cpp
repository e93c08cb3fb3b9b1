/*
 * Checks which fallback edges survive once dedicated builders have covered files. A Scene holds
 * fragments, a sorted node table and one BuilderRun per add call; edges are written as pairs of
 * paths but stored as node indices, so the table must be complete and sorted before the first add.
 * The coverage tests build a FallbackCoverage from the runs and ask what is covered or still open;
 * the filter tests change the runs in place and look at the edges left.
 */
#include <gtest/gtest.h>

#include "edge_test_support.hpp"
#include "edges/fallback.hpp"

namespace tavolin::edges {
namespace {

using testing::fragment;
using K = types::FragmentKind;

// Nodes in table order, one run per builder: (edges, category, fallback).
struct Scene {
  std::vector<types::Fragment> fragments;
  graph::NodeTable nodes;
  std::vector<BuilderRun> runs;

  uint32_t node(std::string_view path) const {
    for (uint32_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].path_view() == path) return i;
    // A mistyped path stops the test here instead of yielding an index that belongs to another
    // file.
    throw std::logic_error("no such node");
  }
  void add(graph::EdgeCategory category, bool fallback, std::vector<std::pair<std::string_view, std::string_view>> edges) {
    BuilderRun run;
    run.edges.category = category;
    run.is_fallback = fallback;
    for (auto [s, t] : edges) run.edges.edges.push_back({0.5, node(s), node(t)});
    runs.push_back(std::move(run));
  }
};

Scene scene() {
  Scene s;
  s.fragments = {fragment("a.py", 1, 9, 0, K::Function),      fragment("b.py", 1, 9, 0, K::Class),
                 fragment("defs.py", 1, 9, 0, K::Function),   fragment("plain.py", 1, 9, 0, K::Variable),
                 fragment("conf.yaml", 1, 9, 0, K::Section),  fragment("main.go", 1, 9, 0, K::Function),
                 fragment("run", 1, 9, 0, K::Chunk, "#!/usr/bin/env python\nprint(1)\n"),
                 fragment("blob", 1, 9, 0, K::Chunk, "no interpreter here"), fragment("doc.md", 1, 9, 0, K::Section)};
  for (const auto& f : s.fragments) s.nodes.push_back(f.id);
  // node() returns positions in this table, so sorting it after an add would leave the stored
  // edges pointing at other files.
  std::sort(s.nodes.begin(), s.nodes.end());
  return s;
}

TEST(FallbackCoverage, OpenEndpoints) {
  Scene s = scene();
  s.add(graph::EdgeCategory::Semantic, false, {{"a.py", "b.py"}});
  s.add(graph::EdgeCategory::Structural, false, {{"main.go", "doc.md"}});  // covers nothing
  s.add(graph::EdgeCategory::Semantic, true, {{"a.py", "main.go"}});       // a fallback covers nothing
  FallbackCoverage coverage = build_fallback_coverage(s.nodes, s.runs, s.fragments);
  // The interpreter line gives "run" its language; "blob" has neither an extension nor such a line
  // and gets no entry.
  EXPECT_EQ(coverage.content_languages.at("run"), "python");
  EXPECT_FALSE(coverage.content_languages.contains("blob"));

  struct Case {
    const char* path;
    bool open;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a.py", false},       // covered itself
           {"defs.py", false},    // a covered kind with definitions
           {"plain.py", true},    // a covered kind without definitions
           {"conf.yaml", true},   // an open kind
           {"main.go", true},     // a kind no dedicated builder covered
           {"run", true},         // kind "python" (by content), which no covered file has
           {"blob", true},        // no language at all
       }) {
    EXPECT_EQ(fallback_endpoint_open(coverage, c.path), c.open) << c.path;
  }
}

TEST(FallbackCoverage, BlocksCoverBothEndsOfTheirPairs) {
  Scene s = scene();
  // With no plain edges in the run, coverage can come from the blocks alone.
  s.add(graph::EdgeCategory::Semantic, false, {});
  graph::PairBlocks& blocks = s.runs[0].edges.blocks;
  blocks.nodes = {s.node("a.py"), s.node("main.go"), s.node("doc.md")};
  // Group g takes the nodes from group_starts[g] up to group_starts[g + 1], so each of the three
  // groups holds one node. The block then joins group 0 (a.py) with group 1 (main.go).
  blocks.group_starts = {0, 1, 2, 3};
  blocks.blocks = {{0, 1, 0.55}};  // doc.md's group is in no block
  FallbackCoverage coverage = build_fallback_coverage(s.nodes, s.runs, s.fragments);
  EXPECT_EQ(coverage.covered_files, (std::unordered_set<std::string_view>{"a.py", "main.go"}));
}

TEST(FallbackCoverage, ExtensionlessScriptsTakeTheirContentLanguageAsKind) {
  Scene s = scene();
  s.fragments.push_back(fragment("tool", 1, 9, 0, K::Function, "#!/usr/bin/python\n"));
  s.fragments.push_back(fragment("other", 1, 9, 0, K::Function, "#!/usr/bin/python\n"));
  // The two new fragments shift positions, so the table is rebuilt and sorted before any edge is
  // added.
  s.nodes.clear();
  for (const auto& f : s.fragments) s.nodes.push_back(f.id);
  std::sort(s.nodes.begin(), s.nodes.end());
  s.add(graph::EdgeCategory::Semantic, false, {{"tool", "a.py"}});
  FallbackCoverage coverage = build_fallback_coverage(s.nodes, s.runs, s.fragments);
  EXPECT_TRUE(coverage.covered_kinds.contains("python"));
  EXPECT_FALSE(fallback_endpoint_open(coverage, "other"));  // covered kind, holds a definition
  EXPECT_TRUE(fallback_endpoint_open(coverage, "run"));     // covered kind, no definition
}

TEST(FallbackFilter, KeepsEdgesWithAnOpenEndAndTheirOrder) {
  Scene s = scene();
  // This covers a.py, b.py and defs.py, so the fallback edges a.py to b.py and b.py to defs.py
  // have no open end and go; the other three of the five stay.
  s.add(graph::EdgeCategory::Semantic, false, {{"a.py", "b.py"}, {"defs.py", "a.py"}});
  s.add(graph::EdgeCategory::Semantic, true,
        {{"a.py", "b.py"}, {"a.py", "conf.yaml"}, {"b.py", "defs.py"}, {"plain.py", "a.py"}, {"a.py", "main.go"}});
  filter_fallback_edges(s.runs, s.nodes, s.fragments);
  std::vector<std::pair<std::string_view, std::string_view>> kept;
  for (const graph::BuilderEdge& e : s.runs[1].edges.edges) kept.emplace_back(s.nodes[e.source].path_view(), s.nodes[e.target].path_view());
  EXPECT_EQ(kept, (std::vector<std::pair<std::string_view, std::string_view>>{
                      {"a.py", "conf.yaml"}, {"plain.py", "a.py"}, {"a.py", "main.go"}}));
  // Dedicated edges stay although both their ends are covered.
  EXPECT_EQ(s.runs[0].edges.edges.size(), 2u);
}

TEST(FallbackFilter, NothingWithoutAFallbackBuilder) {
  Scene s = scene();
  s.add(graph::EdgeCategory::Semantic, false, {{"a.py", "b.py"}});
  // This run repeats a pair that is already covered, but is_fallback is false for both runs, so
  // its edge must stay.
  s.add(graph::EdgeCategory::Semantic, false, {{"a.py", "b.py"}});
  filter_fallback_edges(s.runs, s.nodes, s.fragments);
  EXPECT_EQ(s.runs[1].edges.edges.size(), 1u);
}

}  // namespace
}  // namespace tavolin::edges
