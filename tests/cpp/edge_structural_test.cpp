/*
 * Checks the builders that link fragments by line spans, by shared directory and by test file
 * naming. Small helpers hand fragments made in memory to one builder, and the tests read weights
 * and sizes from the resulting EdgeMap. Edges are directed and a link is stored both ways, so an
 * expected size is twice the number of linked pairs. For tests and their subjects, a separate
 * discover step picks candidate files for a changed file; here it works on paths with an empty
 * cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "edges/structural/containment.hpp"
#include "edges/structural/sibling.hpp"
#include "edges/structural/testing.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::structural {
namespace {

using edges::testing::fid;
using edges::testing::weight_of;
using edges::testing::fragment;
using types::Fragment;

EdgeMap contain(std::vector<Fragment> fragments) {
  return containment::ContainmentEdgeBuilder().build(fragments, std::nullopt);
}

// --- containment ------------------------------------------------------------

TEST(Containment, InnerPointsToOuterWhateverTheInputOrder) {
  for (bool reversed : {false, true}) {
    std::vector<Fragment> fs = {fragment("a.py", 1, 50), fragment("a.py", 1, 10)};
    if (reversed) std::reverse(fs.begin(), fs.end());
    EdgeMap map = contain(fs);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(weight_of(map, fid("a.py", 1, 10), fid("a.py", 1, 50)), 0.5);
    // The way from outer to inner is the weaker one: 0.35, which is 0.7 of the 0.5 that leads from
    // inner to outer.
    EXPECT_DOUBLE_EQ(*weight_of(map, fid("a.py", 1, 50), fid("a.py", 1, 10)), 0.35);
  }
}

TEST(Containment, OnlyTheInnermostOpenSpanAtTheStart) {
  EdgeMap map = contain({fragment("a.py", 1, 100), fragment("a.py", 10, 50), fragment("a.py", 20, 30)});
  EXPECT_TRUE(weight_of(map, fid("a.py", 20, 30), fid("a.py", 10, 50)));
  EXPECT_TRUE(weight_of(map, fid("a.py", 10, 50), fid("a.py", 1, 100)));
  EXPECT_FALSE(weight_of(map, fid("a.py", 20, 30), fid("a.py", 1, 100)));
  // Two links, each stored both ways. The span 20-30 also lies within 1-100, but only its nearest
  // enclosing span counts, so nesting adds one link per level and not one per ancestor.
  EXPECT_EQ(map.size(), 4u);
}

TEST(Containment, PartialOverlapBecomesTheNewTop) {
  // [10,30] overlaps [1,20] and gets no edge; [15,25] is then tested against it alone.
  EdgeMap map = contain({fragment("a.py", 1, 20), fragment("a.py", 10, 30), fragment("a.py", 15, 25)});
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(weight_of(map, fid("a.py", 15, 25), fid("a.py", 10, 30)));
}

TEST(Containment, StartingOnTheTopsLastLine) {
  // [10,10] starts on the last line of [1,10] and ends there: linked. [10,12]
  // starts there but ends after: no edge. [13,15] starts after: popped, no edge.
  EdgeMap map = contain({fragment("a.py", 1, 10), fragment("a.py", 10, 10)});
  EXPECT_TRUE(weight_of(map, fid("a.py", 10, 10), fid("a.py", 1, 10)));
  EXPECT_TRUE(contain({fragment("a.py", 1, 10), fragment("a.py", 10, 12)}).empty());
  EXPECT_TRUE(contain({fragment("a.py", 1, 10), fragment("a.py", 11, 15)}).empty());
}

TEST(Containment, NoEdgeAcrossFilesNorBetweenEqualSpans) {
  EXPECT_TRUE(contain({fragment("a.py", 1, 50), fragment("b.py", 1, 10)}).empty());
  // With the same file and the same lines neither fragment is the outer one, so equal spans are
  // left unlinked.
  EXPECT_TRUE(contain({fragment("a.py", 1, 50), fragment("a.py", 1, 50)}).empty());
  EXPECT_TRUE(contain({fragment("a.py", 1, 50)}).empty());
}

// --- sibling ----------------------------------------------------------------

EdgeMap siblings(const std::vector<Fragment>& fragments) {
  return sibling::SiblingEdgeBuilder().build(fragments, std::nullopt);
}

TEST(Sibling, TwentyFirstFileInByteOrderTakesNoPart) {
  // Byte order puts the 19 "A" files first, then "src/B.rs", then "src/a.rs".
  std::vector<Fragment> fs = {fragment("src/a.rs", 1, 1), fragment("src/B.rs", 1, 1)};
  // Starting the numbers at 100 keeps them three digits wide, so byte order and numeric order
  // agree from A100 to A118.
  for (int i = 0; i < 19; ++i) fs.push_back(fragment("src/A" + std::to_string(100 + i) + ".rs", 1, 1));
  EdgeMap map = siblings(fs);
  // Twenty files take part, which gives 20 * 19 / 2 = 190 pairs and 380 directed edges. If the
  // file left out joined in, there would be 21 * 20 = 420.
  EXPECT_EQ(map.size(), 2u * 190u);
  map.for_each([](const types::FragmentId& source, const types::FragmentId& target, double weight) {
    // Siblings weigh the same in both directions, unlike containment, where the way back is
    // weaker.
    EXPECT_EQ(weight, 0.05);
    EXPECT_NE(source.path_view(), "src/a.rs");
    EXPECT_NE(target.path_view(), "src/a.rs");
  });
  EXPECT_TRUE(weight_of(map, fid("src/A100.rs", 1, 1), fid("src/B.rs", 1, 1)));
}

TEST(Sibling, OneLinkPerFileThroughItsLargestFragment) {
  EdgeMap map = siblings({fragment("d/x.py", 1, 5, 10), fragment("d/x.py", 6, 40, 90), fragment("d/y.py", 1, 3, 1)});
  // d/x.py is represented by its fragment at 6-40, which has 90 against 10 for the one at 1-5.
  // Linking each of its fragments to d/y.py would give four entries instead of two.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(weight_of(map, fid("d/x.py", 6, 40), fid("d/y.py", 1, 3)), 0.05);
  EXPECT_EQ(weight_of(map, fid("d/y.py", 1, 3), fid("d/x.py", 6, 40)), 0.05);
}

TEST(Sibling, OnlyTheImmediateDirectory) {
  // A file in a/b is no sibling of a file in a: the parent directories must be equal, and one
  // nested in the other is not enough.
  EXPECT_TRUE(siblings({fragment("a/b/x.py", 1, 1), fragment("a/y.py", 1, 1)}).empty());
  EXPECT_TRUE(siblings({fragment("a/x.py", 1, 1)}).empty());
  // The extensions differ here, so siblings are matched by directory and not by language.
  EXPECT_EQ(siblings({fragment("x.py", 1, 1), fragment("y.md", 1, 1)}).size(), 2u);  // the root is a directory too
}

// --- test builder -----------------------------------------------------------

TEST(TestSubjectStems, Rules) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"test_parser", "parser"}, {"parser_test", "parser"}, {"parser.test", "parser"}, {"parser.spec", "parser"},
      {"TestParser", "parser"},  {"ParserTests", "parser"}, {"ParserSpec", "parser"},  {"ParserIT", "parser"},
      {"ParserTest", "parser"},  {"Test_Parser", "parser"}, {"test_", ""},             {"parser_spec", std::nullopt},
      {"Test", std::nullopt},    {"Spec", std::nullopt},    {"Testparser", std::nullopt}, {"PARSERIT", std::nullopt},
      {"parser", std::nullopt},
  };
  // An empty optional means the stem is not a test name, while an empty string means it is one
  // whose subject has no name, as with test_. Subjects come back in lower case. The test_ prefix
  // is accepted in either case (Test_Parser), but joined forms depend on capitals: TestParser and
  // ParserIT count, Testparser and PARSERIT do not, and a bare Test or Spec leaves no subject.
  for (const auto& [stem, expected] : cases) EXPECT_EQ(testing::test_subject_stems(stem), expected) << stem;
}

TEST(TestFiles, PathRulesOrDotT) {
  // This path has no "test" in it, so it is the .t extension that makes it a test file.
  EXPECT_TRUE(testing::is_test_file("lib/foo.t"));
  EXPECT_TRUE(testing::is_test_file("src/test_parser.py"));
  EXPECT_FALSE(testing::is_test_file("src/parser.py"));
}

EdgeMap tests_of(const std::vector<Fragment>& fragments, Root root = std::nullopt) {
  return testing::TestEdgeBuilder().build(fragments, root);
}

TEST(TestBuilder, DirectWithTheImportNamingWithout) {
  const std::vector<std::pair<const char*, double>> cases = {
      {"from parser import x\n", 0.6}, {"import parser\n", 0.6}, {"  import app.parser\n", 0.6},
      {"import appparser\n", 0.5},     {"x = 1\n", 0.5},
  };
  for (const auto& [source, forward] : cases) {
    std::vector<Fragment> fs = {
        fragment("/repo/src/parser.py", 1, 30, 50),
        fragment("/repo/src/parser.py", 31, 40, 5),
        fragment("/repo/src/test_parser.py", 1, 1, 1, types::FragmentKind::Chunk, source),
        fragment("/repo/src/test_parser.py", 2, 20, 40, types::FragmentKind::Function, "def test_x():\n  pass\n"),
    };
    EdgeMap map = tests_of(fs, "/repo");
    EXPECT_EQ(map.size(), 2u) << source;
    // 0.6 needs an import whose module is parser or ends in .parser; appparser merely ends in the
    // same letters, so it falls back to the 0.5 given for the file name.
    EXPECT_EQ(weight_of(map, fid("/repo/src/test_parser.py", 2, 20), fid("/repo/src/parser.py", 1, 30)), forward)
        << source;
    // The way back is 0.3 whether the way forward is 0.6 or 0.5, so it is a fixed weight and not a
    // share of the forward one.
    EXPECT_EQ(weight_of(map, fid("/repo/src/parser.py", 1, 30), fid("/repo/src/test_parser.py", 2, 20)), 0.3);
  }
}

TEST(TestBuilder, OwnDirectoryFirstThenAtMostEightElsewhere) {
  std::vector<Fragment> near = {fragment("src/test_util.py", 1, 1), fragment("src/util.py", 1, 1),
                                fragment("lib/util.py", 1, 1)};
  EdgeMap map = tests_of(near);
  // src/util.py lies beside the test and settles the search, so lib/util.py of the same name gets
  // no edge.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(weight_of(map, fid("src/test_util.py"), fid("src/util.py")));

  for (int dirs : {8, 9}) {
    std::vector<Fragment> far = {fragment("tests/test_util.py", 1, 1)};
    for (int i = 0; i < dirs; ++i) far.push_back(fragment("pkg" + std::to_string(i) + "/util.py", 1, 1));
    // No util.py lies in tests/, so the other directories are searched. Eight matches are all
    // linked, 8 * 2 = 16 edges; a ninth makes the name too ambiguous and drops every link instead
    // of keeping the first eight.
    EXPECT_EQ(tests_of(far).size(), dirs == 8 ? 16u : 0u) << dirs;
  }
}

TEST(TestBuilder, NoSubjectNoEdge) {
  // The stem parser_spec yields no subject, so parser.rb stays unlinked even in the same
  // directory.
  EXPECT_TRUE(tests_of({fragment("spec/parser_spec.rb", 1, 1), fragment("spec/parser.rb", 1, 1)}).empty());
}

// Returns the chosen paths in the order discover gives them, duplicates included, so the tests can
// pin both. The empty cache provides no file text, which leaves the choice to the paths.
std::vector<std::string> discover(const std::vector<std::string>& changed, const std::vector<std::string>& candidates) {
  std::vector<CandidateEntry> c, k;
  for (const std::string& p : changed) c.push_back({p});
  for (const std::string& p : candidates) k.push_back({p});
  edges::testing::MapCache cache;
  std::vector<std::string> out;
  for (const CandidateEntry& e : testing::TestEdgeBuilder().discover(c, k, std::nullopt, cache)) out.push_back(e.path);
  return out;
}

TEST(TestDiscover, TestsOfAChangedSourceFile) {
  // A test must share the changed file's extension, which rules out WidgetTest.kt. WidgetIT.java
  // is taken under test/ but not under src/, so for that name the directory matters too.
  EXPECT_EQ(discover({"src/Widget.java"},
                     {"test/test_widget.java", "test/widget_test.java", "test/WidgetTest.java", "test/WidgetTests.java",
                      "test/WidgetSpec.java", "test/WidgetIT.java", "src/WidgetIT.java", "test/WidgetTest.kt"}),
            (std::vector<std::string>{"test/test_widget.java", "test/widget_test.java", "test/WidgetTest.java",
                                      "test/WidgetTests.java", "test/WidgetSpec.java", "test/WidgetIT.java"}));
  EXPECT_EQ(discover({"src/widget.js"}, {"src/widget.test.js", "src/widget.spec.js", "src/widget.test.ts"}),
            (std::vector<std::string>{"src/widget.test.js", "src/widget.spec.js"}));
  EXPECT_EQ(discover({"src/widget.py", "lib/widget.py"}, {"tests/test_widget.py"}),
            (std::vector<std::string>{"tests/test_widget.py", "tests/test_widget.py"}));  // once per changed file
}

TEST(TestDiscover, SubjectsOfAChangedTest) {
  // In the other direction, a changed test looks for files named widget with its own extension, in
  // its own directory or elsewhere. widget.rs fails on the extension and gadget.py on the name.
  EXPECT_EQ(discover({"tests/test_widget.py"},
                     {"src/widget.py", "tests/widget.py", "src/widget.rs", "src/gadget.py", "tests/test_widget.py"}),
            (std::vector<std::string>{"src/widget.py", "tests/widget.py"}));
  EXPECT_TRUE(discover({"tests/test_widget.py"}, {"tests//test_widget.py"}).empty());  // a changed file is never a candidate
}

}  // namespace
}  // namespace tavolin::edges::structural
