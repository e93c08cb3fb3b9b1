// The tag-based fallback builder: rare shared identifiers across files.
#include <gtest/gtest.h>

#include "edges/semantic/tags.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using semantic::tags::TagsEdgeBuilder;
using testing::code;
using testing::weight_of;

EdgeMap build(const std::vector<types::Fragment>& fragments) { return TagsEdgeBuilder().build(fragments, std::nullopt); }

TEST(TagsEdges, SharedNameAcrossTwoFilesLinksBothWays) {
  auto a = code("/r/A.py", 1, 2, "render_page()");
  auto b = code("/r/B.py", 1, 2, "def render_page(): pass");
  EdgeMap map = build({a, b});
  EXPECT_EQ(map.size(), 2u);
  // The stronger edge runs from the fragment that comes first in the input, and the way back is
  // 0.3 * 0.7 = 0.21. That b holds the definition plays no part, as the swapped run below shows.
  EXPECT_DOUBLE_EQ(*weight_of(map, a.id, b.id), 0.3);
  EXPECT_DOUBLE_EQ(*weight_of(map, b.id, a.id), 0.3 * 0.7);

  EdgeMap swapped = build({b, a});
  EXPECT_DOUBLE_EQ(*weight_of(swapped, b.id, a.id), 0.3);
  EXPECT_DOUBLE_EQ(*weight_of(swapped, a.id, b.id), 0.3 * 0.7);
}

TEST(TagsEdges, SameFileAndCommonNamesGiveNothing) {
  // A shared name counts only across files; two fragments of one file have their lines in common
  // by other means.
  EXPECT_TRUE(build({code("/r/A.py", 1, 2, "render_page"), code("/r/A.py", 3, 4, "render_page")}).empty());
  std::vector<types::Fragment> six;
  for (int i = 0; i < 6; ++i) six.push_back(code("/r/f" + std::to_string(i) + ".py", 1, 1, "render_page"));
  // Six fragments with the same name put it over the limit, so it is no longer rare and gives no
  // edge, not even between the first few.
  EXPECT_TRUE(build(six).empty());
  EXPECT_TRUE(build({}).empty());
  EXPECT_TRUE(build({code("/r/a.py", 1, 1, ""), code("/r/b.py", 1, 1, "")}).empty());
}

TEST(TagsEdges, ThreeEntriesLinkOnlyAcrossFiles) {
  auto a1 = code("/r/A.py", 1, 10, "class Widget: shared_name");
  auto a2 = code("/r/A.py", 2, 3, "shared_name");  // overlaps a1
  auto b = code("/r/B.go", 1, 1, "shared_name");
  EdgeMap map = build({a1, a2, b});
  EXPECT_DOUBLE_EQ(*weight_of(map, a1.id, b.id), 0.3);
  EXPECT_DOUBLE_EQ(*weight_of(map, a2.id, b.id), 0.3);
  EXPECT_DOUBLE_EQ(*weight_of(map, b.id, a1.id), 0.3 * 0.7);
  EXPECT_DOUBLE_EQ(*weight_of(map, b.id, a2.id), 0.3 * 0.7);
  // The name has three entries, but the pair inside A.py is skipped, leaving two pairs and four
  // directed edges. That the two fragments overlap makes no difference to their links with B.go.
  EXPECT_FALSE(weight_of(map, a1.id, a2.id));
  EXPECT_FALSE(weight_of(map, a2.id, a1.id));
}

TEST(TagsEdges, StopWordsApplyOnlyToCode) {
  const struct {
    const char* first;
    const char* second;
    bool linked;
  } cases[] = {
      {"/r/a.py", "/r/b.py", false},      {"/r/a.md", "/r/b.yaml", true}, {"/r/Makefile", "/r/b.md", true},
      {"/r/script.R", "/r/other.R", false}, {"/r/a.py", "/r/b.md", false},
  };
  for (const auto& c : cases) {
    // The last is "package" with a Kelvin sign, which lower-cases to "k".
    for (const char* word : {"Self", "SELF", "Import", "pac\xE2\x84\xAA" "age"}) {
      // The stop word test ignores case, hence Self and SELF. The literal for the last word is
      // split because the a of "age" would otherwise be read as a further hex digit of \xAA.
      EdgeMap map = build({code(c.first, 1, 1, word), code(c.second, 1, 1, word)});
      // Code files, .R among them, drop stop words, while Markdown, YAML and a Makefile keep them.
      // With a .py and a .md file only the Markdown entry remains, and a single entry has nothing
      // to link to.
      EXPECT_EQ(!map.empty(), c.linked) << c.first << " " << c.second << " " << word;
    }
  }
}

// Names are gathered from many fragments in pieces: the entries of a name
// keep fragment order, and count to the limit, across the pieces.
TEST(TagsEdges, ManyFragmentsKeepOrderAndLimitAcrossThem) {
  std::vector<types::Fragment> fragments;
  for (int i = 0; i < 1500; ++i) {
    // The number makes each filler name unique to one fragment, so the filler adds no edges of its
    // own.
    std::string text = "filler_" + std::to_string(i);
    if (i == 100 || i == 700 || i == 1400) text += " three_spread";
    if (i % 250 == 3) text += " six_spread";  // 3, 253, ..., 1253
    fragments.push_back(code("/r/f" + std::to_string(i) + ".py", 1, 1, text));
  }
  EdgeMap map = build(fragments);
  // three_spread stands in three fragments, which gives three pairs and six directed edges.
  // six_spread stands in six (3, 253, 503, 753, 1003, 1253) and must add nothing. Counting each
  // piece on its own could miss the limit and let it through.
  EXPECT_EQ(map.size(), 6u);
  for (auto [earlier, later] : {std::pair{100, 700}, std::pair{100, 1400}, std::pair{700, 1400}}) {
    EXPECT_DOUBLE_EQ(*weight_of(map, fragments[earlier].id, fragments[later].id), 0.3);
    EXPECT_DOUBLE_EQ(*weight_of(map, fragments[later].id, fragments[earlier].id), 0.3 * 0.7);
  }
}

TEST(TagsEdges, NamesAreCaseSensitive) {
  // Case matters when two names are compared, although it is ignored when a name is checked
  // against the stop words.
  EXPECT_TRUE(build({code("/r/a.py", 1, 1, "Config"), code("/r/b.py", 1, 1, "config")}).empty());
}

TEST(TagsEdges, AnswersAsTheFallback) {
  TagsEdgeBuilder builder;
  EXPECT_TRUE(builder.is_fallback());
  EXPECT_EQ(builder.name(), "tags");
  // The builder reports no category of its own.
  EXPECT_FALSE(builder.category());
}

}  // namespace
}  // namespace tavolin::edges
