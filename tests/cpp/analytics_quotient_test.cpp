/*
 * Checks how the level and edge-type arguments are parsed, and how a fragment graph is condensed
 * into groups by fragment, file or directory. Each graph is written as a list of fragments plus
 * edges that refer to them by index, then passed through one helper that supplies the root for
 * shortening paths. Edges between two groups are summed per direction with a tally of categories,
 * while edges inside a group only add to its internal weight. The last test covers choosing one
 * category from such a tally.
 */
#include <gtest/gtest.h>

#include "analytics/arguments.hpp"
#include "analytics/quotient_graph.hpp"
#include "analytics_test_support.hpp"

namespace tavolin::analytics {
namespace {

using graph::EdgeCategory;
using testing::handle;

QuotientGraph quotient(const graph::RepositoryGraph& h, QuotientLevel level, EdgeTypeFilter filter = {}) {
  return quotient_graph(h.graph, h.fragments, level, root_text(h.root_dir), filter);
}

// For valid names only, since it takes the value unconditionally; lists meant to fail are parsed
// directly in the tests.
EdgeTypeFilter filter_of(std::vector<std::string> texts) { return parse_edge_types(texts).value(); }

TEST(AnalyticsArguments, Levels) {
  EXPECT_EQ(parse_quotient_level("fragment").value(), QuotientLevel::Fragment);
  EXPECT_EQ(parse_quotient_level("file").value(), QuotientLevel::File);
  EXPECT_EQ(parse_quotient_level("directory").value(), QuotientLevel::Directory);
  // Matching is exact: case, a plural, an empty text or a leading space all fail, and the message
  // repeats the text as given.
  for (std::string_view bad : {"Directory", "Fragment", "files", "", " file"})
    EXPECT_EQ(parse_quotient_level(bad).error().message, "unknown quotient level: " + std::string(bad));
}

TEST(AnalyticsArguments, EdgeTypes) {
  // No list at all admits every category, unlike the empty list below, which admits none.
  EXPECT_FALSE(parse_edge_types(std::nullopt)->members);
  EXPECT_TRUE(parse_edge_types(std::nullopt)->admits(EdgeCategory::History));

  EdgeTypeFilter none = filter_of({});
  for (uint8_t code = 0; code <= 10; ++code) EXPECT_FALSE(none.admits(static_cast<EdgeCategory>(code)));

  EdgeTypeFilter some = filter_of({"semantic", "generic", "semantic"});
  EXPECT_TRUE(some.admits(EdgeCategory::Semantic));
  EXPECT_TRUE(some.admits(EdgeCategory::Generic));
  EXPECT_TRUE(some.admits(graph::NO_EDGE_CATEGORY));  // no edge counts as generic
  EXPECT_FALSE(some.admits(EdgeCategory::Structural));

  // The position of each name is the numeric code of its category, so this list must stay in the
  // order of the enumeration.
  std::vector<std::string> names = {"semantic", "structural", "sibling", "config", "config_generic",
                                    "document", "similarity", "history", "test_edge", "generic"};
  for (size_t code = 0; code < names.size(); ++code)
    EXPECT_TRUE(filter_of({names[code]}).admits(static_cast<EdgeCategory>(code))) << names[code];

  // The first unknown name is the one reported: "bogus" here, although "nope" is unknown too.
  std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
      {{"semantic", "oops"}, "oops"}, {{"Semantic"}, "Semantic"}, {{"semantic", "bogus", "nope"}, "bogus"},
      {{""}, ""}, {{"other"}, "other"}};
  for (const auto& [texts, bad] : failures)
    EXPECT_EQ(parse_edge_types(texts).error().message, "unknown edge category: " + bad);
}

TEST(QuotientGraph, RelativePaths) {
  struct Case {
    std::string path;
    std::optional<std::string_view> root;
    std::string expected;
  };
  // A root matches only up to a separator, so "/rx/a.py" is not below "/r". A trailing slash on
  // the root makes no difference, and a missing or empty root leaves the path whole. Backslashes
  // become slashes even in a path outside the root.
  std::vector<Case> cases = {
      {"/r/src/a.py", "/r", "src/a.py"},
      {"/r/src/a.py", "/r/", "src/a.py"},
      {"/rx/a.py", "/r", "/rx/a.py"},
      {"/r/a.py", std::nullopt, "/r/a.py"},
      {"/r/a.py", "", "/r/a.py"},
      {"C:\\r\\src\\a.py", "C:/r", "src/a.py"},
      {"/elsewhere\\x.py", "/r", "/elsewhere/x.py"},
  };
  for (const Case& c : cases) EXPECT_EQ(relative_path(c.path, c.root), c.expected) << c.path;
  // The byte 0xff cannot occur in UTF-8, so this root has no text form.
  EXPECT_FALSE(root_text("/r/bad\xff"));
  EXPECT_EQ(root_text("/r").value(), "/r");
}

TEST(QuotientGraph, EmptyGraphHasNothing) {
  QuotientGraph q = quotient(handle({}, {}), QuotientLevel::Directory);
  EXPECT_TRUE(q.nodes.empty());
  EXPECT_TRUE(q.edges.empty());
}

TEST(QuotientGraph, DirectoryGroupsAndLabels) {
  // A file directly in the root belongs to the group ".", and a directory outside the root keeps
  // its full path as key. The label is the last component of the key.
  auto h = handle({{"/r/top.py"}, {"/r/src/edges/x.py"}, {"/r/src/edges/y.py"}, {"/outside/z.py"}}, {});
  QuotientGraph q = quotient(h, QuotientLevel::Directory);
  ASSERT_EQ(q.nodes.size(), 3u);
  EXPECT_EQ(q.find_node(".")->label, ".");
  EXPECT_EQ(q.find_node("src/edges")->label, "edges");
  EXPECT_EQ(q.find_node("src/edges")->fragment_count, 2u);
  EXPECT_EQ(q.find_node("/outside")->label, "outside");
}

TEST(QuotientGraph, FileLevelSumsTokensAndKeepsInnerEdgesInside) {
  // The two fragments of a.py hold 3 and 4 tokens, giving 7. The edges between them, 0.5 and 0.25,
  // become internal weight 0.75 and do not appear among the edges.
  auto h = handle({{"/r/a.py", 1, 5, std::nullopt, 3}, {"/r/a.py", 10, 20, std::nullopt, 4}, {"/r/b.py", 1, 2}},
                  {{0, 1, 0.5}, {1, 0, 0.25}, {0, 2, 1.0, EdgeCategory::Structural}, {2, 0, 2.0}});
  QuotientGraph q = quotient(h, QuotientLevel::File);
  ASSERT_EQ(q.nodes.size(), 2u);
  const QuotientNode* a = q.find_node("a.py");
  EXPECT_EQ(a->label, "a.py");
  EXPECT_EQ(a->token_count, 7u);
  EXPECT_EQ(a->internal_weight, 0.75);
  ASSERT_EQ(q.edges.size(), 2u);  // one per direction
  const QuotientEdge* out = q.find_edge("a.py", "b.py");
  EXPECT_EQ(out->weight, 1.0);
  EXPECT_EQ(out->tally[static_cast<size_t>(EdgeCategory::Structural)], 1u);
  EXPECT_EQ(q.find_edge("b.py", "a.py")->weight, 2.0);
  // Index 0 is the semantic category, which an edge gets here when none is given.
  EXPECT_EQ(q.find_edge("b.py", "a.py")->tally[0], 1u);
}

TEST(QuotientGraph, FragmentKeysAndLabels) {
  // The key is the path with the line range, so the first and last fragments merge and four
  // fragments give three nodes.
  auto h = handle({{"/r/src/a.py", 1, 5, "f"}, {"/r/src/a.py", 10, 20}, {"/r/src/a.py", 30, 31, ""},
                   {"/r/src/a.py", 1, 5, "later"}},
                  {});
  QuotientGraph q = quotient(h, QuotientLevel::Fragment);
  ASSERT_EQ(q.nodes.size(), 3u);
  EXPECT_EQ(q.find_node("src/a.py:1-5")->label, "f (a.py:1)");  // the first of two equal identities
  EXPECT_EQ(q.find_node("src/a.py:1-5")->fragment_count, 2u);
  EXPECT_EQ(q.find_node("src/a.py:10-20")->label, "a.py:10-20");
  EXPECT_EQ(q.find_node("src/a.py:30-31")->label, " (a.py:30)");  // an empty symbol is still a symbol
}

TEST(QuotientGraph, FiltersDecideWhatCounts) {
  // The weights 1, 2 and 4 give a different sum for every subset, so a total shows exactly which
  // edges were counted.
  auto h = handle({{"/r/a/x.py"}, {"/r/a/y.py"}, {"/r/b/z.py"}},
                  {{0, 1, 1.0, EdgeCategory::Semantic}, {0, 2, 2.0, EdgeCategory::Generic},
                   {1, 2, 4.0, EdgeCategory::TestEdge}});
  // An empty filter also removes internal weight, but the groups themselves remain.
  QuotientGraph none = quotient(h, QuotientLevel::Directory, filter_of({}));
  EXPECT_TRUE(none.edges.empty());
  EXPECT_EQ(none.find_node("a")->internal_weight, 0.0);

  QuotientGraph generic = quotient(h, QuotientLevel::Directory, filter_of({"generic"}));
  ASSERT_EQ(generic.edges.size(), 1u);
  EXPECT_EQ(generic.edges[0].weight, 2.0);
  EXPECT_EQ(generic.find_node("a")->internal_weight, 0.0);

  QuotientGraph all = quotient(h, QuotientLevel::Directory);
  EXPECT_EQ(all.find_node("a")->internal_weight, 1.0);
  const QuotientEdge* ab = all.find_edge("a", "b");
  // 2 for the generic edge plus 4 for the test edge, from two different files of "a".
  EXPECT_EQ(ab->weight, 6.0);
  EXPECT_EQ(ab->tally[static_cast<size_t>(EdgeCategory::Generic)], 1u);
  EXPECT_EQ(ab->tally[static_cast<size_t>(EdgeCategory::TestEdge)], 1u);
}

TEST(QuotientGraph, TopCategoryTakesTheLargestCountThenTheFirstName) {
  auto tally = [](std::vector<std::pair<EdgeCategory, uint32_t>> counts) {
    CategoryTally t{};
    for (auto [c, n] : counts) t[static_cast<size_t>(c)] = n;
    return t;
  };
  EXPECT_FALSE(top_category(tally({})));
  EXPECT_EQ(top_category(tally({{EdgeCategory::Semantic, 3}, {EdgeCategory::Structural, 1}})), EdgeCategory::Semantic);
  EXPECT_EQ(top_category(tally({{EdgeCategory::Semantic, 1}, {EdgeCategory::Structural, 1}})), EdgeCategory::Semantic);
  // The tie goes to the alphabetically first name and not to the lower code: "history" precedes
  // "semantic" although its code is higher.
  EXPECT_EQ(top_category(tally({{EdgeCategory::Semantic, 2}, {EdgeCategory::History, 2}})), EdgeCategory::History);
  EXPECT_EQ(top_category(tally({{EdgeCategory::Generic, 1}, {EdgeCategory::Document, 1}})), EdgeCategory::Document);
  EXPECT_EQ(top_category(tally({{EdgeCategory::Config, 1}, {EdgeCategory::ConfigGeneric, 1}})), EdgeCategory::Config);
}

}  // namespace
}  // namespace tavolin::analytics
