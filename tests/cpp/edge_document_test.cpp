/*
 * Checks three builders that link document fragments: neighbours within a file, anchor links to
 * headings, and shared citation keys. Each test makes fragments by hand, runs one builder over the
 * whole list and reads weights back by fragment identity, that is path and line range. Where the
 * size of the map is checked too, an unexpected extra edge fails the test as surely as a missing
 * one. Edges are directed, so a linked pair counts as two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edge_test_support.hpp"
#include "edges/document/document.hpp"

namespace tavolin::edges::document {
namespace {

using edges::testing::fid;
using types::Fragment;
using types::FragmentKind;

Fragment section(const std::string& path, uint32_t start, uint32_t end, std::string content = "",
                 FragmentKind kind = FragmentKind::Section) {
  return edges::testing::fragment(path, start, end, 0, kind, std::move(content));
}

// The optional keeps an absent edge apart from an edge of weight zero.
std::optional<double> weight_of(const EdgeMap& map, const types::FragmentId& a, const types::FragmentId& b) {
  return map.weight(a, b);
}

TEST(DocumentStructure, NeighboursInReadingOrderOnly) {
  // The sections arrive out of order, so the builder has to sort by start line before pairing
  // neighbours. Three sections give two adjacent pairs, hence four directed edges.
  EdgeMap map = DocumentStructureEdgeBuilder().build(
      std::vector<Fragment>{section("d.md", 40, 50), section("d.md", 1, 9), section("d.md", 10, 39)}, std::nullopt);
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(weight_of(map, fid("d.md", 1, 9), fid("d.md", 10, 39)), 0.3);
  // The way back is weaker: 0.3 * 0.83 = 0.249.
  EXPECT_DOUBLE_EQ(*weight_of(map, fid("d.md", 10, 39), fid("d.md", 1, 9)), 0.249);
  EXPECT_TRUE(weight_of(map, fid("d.md", 10, 39), fid("d.md", 40, 50)));
  EXPECT_FALSE(weight_of(map, fid("d.md", 1, 9), fid("d.md", 40, 50)));
}

TEST(DocumentStructure, ChunksJoinTheChainOtherKindsAndOtherFilesDoNot) {
  EdgeMap map = DocumentStructureEdgeBuilder().build(
      std::vector<Fragment>{section("d.md", 1, 19), section("d.md", 20, 39, "", FragmentKind::Chunk),
                            section("d.md", 40, 50), section("d.md", 45, 46, "", FragmentKind::Function),
                            section("e.md", 1, 5)},
      std::nullopt);
  // The chain is 1-19, 20-39, 40-50, two pairs in both directions. The function at 45 and the lone
  // section of e.md add nothing.
  EXPECT_EQ(map.size(), 4u);
  EXPECT_TRUE(weight_of(map, fid("d.md", 1, 19), fid("d.md", 20, 39)));
  EXPECT_TRUE(weight_of(map, fid("d.md", 20, 39), fid("d.md", 40, 50)));
}

TEST(HeadingSlug, Examples) {
  // Each blank becomes a dash and runs are not collapsed, so "a - b" gives three dashes. Blanks
  // and dashes at the ends are trimmed, and text made of punctuation alone gives an empty slug.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Getting Started", "getting-started"}, {"API: Version 2.0 (beta)", "api-version-20-beta"},
      {"foo_bar", "foo-bar"},                 {"a - b", "a---b"},
      {"Überblick", "überblick"},             {"?!()", ""},
      {"  -Ⅻ ½ x- ", "ⅻ-½-x"},               {"\tTabs\u00a0and NBSP", "tabs-and-nbsp"},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(heading_slug(text), slug) << text;
}

TEST(AnchorLinks, AnchorsFindTheFirstSectionWithThatHeading) {
  std::vector<Fragment> fs = {
      section("guide.md", 1, 9, "## Getting Started\r\nText [self](#getting-started)\n"),
      section("guide.md", 10, 20, "# Getting Started\n"),  // a second heading with the same slug
      section("other.md", 1, 5, "See [here](#getting_started) and [there](#Getting-Started), [none](#missing), [](#)\n",
              FragmentKind::Chunk),
      section("notes.md", 1, 2, "###Usage"),
      section("code.py", 1, 3, "# [usage](#usage)\n", FragmentKind::Function),
  };
  EdgeMap map = AnchorLinkEdgeBuilder().build(fs, std::nullopt);
  // Two linked pairs, other.md with guide.md and code.py with notes.md, make four edges. The self
  // link in guide.md, the unknown anchor and the empty one add none. Both spellings in other.md
  // reduce to getting-started and share one edge.
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(weight_of(map, fid("other.md", 1, 5), fid("guide.md", 1, 9)), 0.55);
  EXPECT_DOUBLE_EQ(*weight_of(map, fid("guide.md", 1, 9), fid("other.md", 1, 5)), 0.55 * 0.64);
  // The heading "###Usage" counts without a blank after the marks, and a function fragment may be
  // the source of a link.
  EXPECT_TRUE(weight_of(map, fid("code.py", 1, 3), fid("notes.md", 1, 2)));
}

TEST(AnchorLinks, NoSectionsNoEdges) {
  EXPECT_TRUE(AnchorLinkEdgeBuilder()
                  .build(std::vector<Fragment>{section("a.md", 1, 2, "[x](#x)", FragmentKind::Chunk)}, std::nullopt)
                  .empty());
}

TEST(Citations, AStarAroundTheFirstCitingFragment) {
  std::vector<Fragment> fs = {
      section("p.md", 1, 1, "As shown [@k]."), section("q.md", 1, 1, "Also [@k] and [@K]"),
      section("r.md", 1, 1, "[@k]"),           section("s.md", 1, 1, "[@K] [@a; @b] [@a; @b]"),
  };
  EdgeMap map = CitationEdgeBuilder().build(fs, std::nullopt);
  EXPECT_EQ(weight_of(map, fid("p.md"), fid("q.md")), 0.25);
  EXPECT_EQ(weight_of(map, fid("q.md"), fid("p.md")), 0.25);
  EXPECT_EQ(weight_of(map, fid("p.md"), fid("r.md")), 0.25);
  EXPECT_EQ(weight_of(map, fid("r.md"), fid("p.md")), 0.25);
  // Later citers are tied to the first one, p.md, and not to each other, so a key cited by n
  // fragments costs n - 1 pairs instead of growing with the square of n.
  EXPECT_FALSE(weight_of(map, fid("q.md"), fid("r.md")));
  EXPECT_EQ(weight_of(map, fid("q.md"), fid("s.md")), 0.25);  // "K" is its own key
  EXPECT_EQ(weight_of(map, fid("s.md"), fid("s.md")), 0.25);  // cited twice by one fragment: the graph drops it
  // Key "k" gives p-q and p-r, key "K" gives q-s, each in both directions, which makes six; the
  // self edge of s.md is the seventh.
  EXPECT_EQ(map.size(), 7u);
}

}  // namespace
}  // namespace tavolin::edges::document
