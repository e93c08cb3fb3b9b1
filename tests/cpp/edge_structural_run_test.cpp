// The structural, document, co-change and lexical builders in one edge run
// over a repository's fragments, as the whole-repository graph hands them over.
// A pair counts under its first builder's category, so the pairs each kind
// shows are kept apart (the test and the co-changed files in other directories).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "edge_test_support.hpp"
#include "edges/run.hpp"
#include "git_fixture.hpp"

namespace tavolin::edges {
namespace {

using C = graph::EdgeCategory;
using edges::testing::fragment;
using types::FragmentKind;

std::set<C> categories(const graph::EdgeBuildResult& result) {
  std::set<C> out;
  for (const graph::RawEdge& e : result.edges) out.insert(e.category);
  return out;
}

TEST(StructuralRun, AMixedRepositoryShowsEveryKindUnlessHeavy) {
  tavolin::testing::GitRepo repo;
  for (int round = 0; round < 2; ++round) {
    repo.write("src/parser.py", "class Parser: pass  # " + std::to_string(round) + "\n");
    repo.write("lib/helpers.py", "x = " + std::to_string(round) + "\n");
    repo.commit("round " + std::to_string(round));
  }
  std::vector<types::Fragment> fs = {
      fragment(repo / "src/parser.py", 1, 20, 30, FragmentKind::Class, "class Parser:\n"),
      fragment(repo / "src/parser.py", 2, 5, 10, FragmentKind::Function, "def parse(self): zebra_lexicon quokka"),
      fragment(repo / "src/util.py", 1, 3, 5, FragmentKind::Function, "def helper(): pass"),
      fragment(repo / "lib/helpers.py", 1, 3, 5, FragmentKind::Function, "def help(): pass"),
      // No import: the Python builder, which runs first, would claim the test pair.
      fragment(repo / "tests/test_parser.py", 1, 4, 5, FragmentKind::Function, "def test_parse(): pass\n"),
      fragment(repo / "docs/guide.md", 1, 9, 5, FragmentKind::Section, "# Guide\n"),
      fragment(repo / "docs/guide.md", 10, 20, 5, FragmentKind::Section, "## Usage\n[x](#guide) [@key]"),
      fragment(repo / "docs/other.md", 1, 20, 5, FragmentKind::Section, "# Other\n[@key] zebra_lexicon quokka"),
  };
  for (int i = 0; i < 10; ++i)
    fs.push_back(fragment(repo / ("lib/f" + std::to_string(i) + ".rs"), 1, 1, 1, FragmentKind::Chunk,
                          "unique_word_" + std::to_string(i)));

  std::set<C> all = categories(build_all_edges(fs, repo.path(), false, resource::RunBudget::unbounded()));
  for (C c : {C::Structural, C::Sibling, C::TestEdge, C::Document, C::History, C::Similarity})
    EXPECT_TRUE(all.contains(c)) << graph::category_name(c);

  std::set<C> heavy = categories(build_all_edges(fs, repo.path(), true, resource::RunBudget::unbounded()));
  EXPECT_FALSE(heavy.contains(C::History));
  EXPECT_FALSE(heavy.contains(C::Similarity));
  EXPECT_TRUE(heavy.contains(C::Sibling));
}

}  // namespace
}  // namespace tavolin::edges
