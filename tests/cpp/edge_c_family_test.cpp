/*
 * Pins how C-family files are linked, from the text patterns up to whole builds and discovery. The
 * patterns are checked first, then a hand-written scan is held to the same captures, because the
 * builder's edges rest on the names these give. Build tests check weights and limits on small
 * fragment lists, and what a budget that stops midway leaves behind. Discovery tests start from
 * changed files and follow include names for two hops, counting the texts read. Budgets and
 * environment settings are installed by scope objects and affect just the code inside their scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edges/semantic/c_family.hpp"
#include "edges/semantic/c_family_patterns.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"
#include "semantic_test_support.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::c_family {
namespace {

using edges::testing::fid;
using edges::testing::weight;
using types::Fragment;
using Texts = std::unordered_set<std::string>;

// The end line is the start plus the number of line breaks, so a text of one line ending in a
// break spans two lines. Fragments of one path need different starts or lengths to have different
// identities.
Fragment code(const std::string& path, const std::string& content, uint32_t tokens = 10, uint32_t start = 1) {
  uint32_t lines = static_cast<uint32_t>(std::count(content.begin(), content.end(), '\n'));
  return edges::testing::fragment(path, start, start + lines, tokens, types::FragmentKind::Chunk, content);
}

EdgeMap build(const std::vector<Fragment>& fragments) { return CFamilyEdgeBuilder().build(fragments, "/r"); }

TEST(CFamilyPatterns, FileKindsAndWordSets) {
  for (const char* path : {"a.c", "b/Net.HPP", "x.c++", "x.h++", "util.TPP", "t.ipp", "v.mm"})
    EXPECT_TRUE(is_c_family_file(path)) << path;
  for (const char* path : {"vector", ".h", "a.py", "a.cs", "dir.h/readme"}) EXPECT_FALSE(is_c_family_file(path)) << path;
  // The sizes are pinned so that a word cannot slip in or out of a set unnoticed.
  EXPECT_EQ(HEADER_EXTENSIONS->size(), 5u);
  EXPECT_EQ(SOURCE_EXTENSIONS->size(), 7u);
  EXPECT_EQ(C_KEYWORDS->size(), 35u);
  EXPECT_EQ(WIN32_NAMES->size(), 23u);
  // .tpp and .ipp files belong to the family but are neither headers nor sources, which is why
  // they get no header-source pair in the build tests.
  EXPECT_FALSE(HEADER_EXTENSIONS->contains(".tpp"));
  EXPECT_FALSE(SOURCE_EXTENSIONS->contains(".ipp"));
}

TEST(CFamilyPatterns, IncludeTexts) {
  struct Case {
    const char* text;
    Texts expected;
  };
  // An include gives its full text and the part after the last slash, so net/socket.h can be found
  // by either. A backslash does not separate, hence one entry for a\b.h, and a path ending in a
  // slash leaves an empty name. The directive has to be the first thing on its line.
  const std::vector<Case> cases = {
      {"  #  include \"net/socket.h\"\n", {"net/socket.h", "socket.h"}},
      {"#import <Foundation/Foundation.h>\n", {"Foundation/Foundation.h", "Foundation.h"}},
      {"#include <stdio.h>\n#include \"a\\b.h\"\n", {"stdio.h", "a\\b.h"}},
      {"#include MACRO\n#include_next <x.h>\n", {}},
      {"int x; #include <y.h>\n", {}},
      {"#include <dir/>\n", {"dir/", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_includes(c.text), c.expected) << c.text;
}

std::vector<std::string> groups_one(const util::Regex& pattern, const std::string& text) {
  std::vector<std::string> out;
  // Group 1 must take part in each match, because its value is dereferenced unchecked.
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { out.emplace_back(*m.group(text, 1)); });
  return out;
}

TEST(CFamilyPatterns, WhatEachPatternTakes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(groups_one(*FUNCTION_DEF_PATTERN, "unsigned long long f (void)"), V{"f"});
  EXPECT_EQ(groups_one(*FUNCTION_DEF_PATTERN, "int* p(void)"), V{"p"});
  // A star may belong to the type, as in int* p, but not stand against the name.
  EXPECT_EQ(groups_one(*FUNCTION_DEF_PATTERN, "void *alloc(size_t n)"), V{});
  EXPECT_EQ(groups_one(*FUNCTION_DEF_PATTERN, "Foo::Foo(int x)"), V{});
  // A return statement has the shape of a type and a name, so the called function reads as
  // defined. A build test further down relies on this.
  EXPECT_EQ(groups_one(*FUNCTION_DEF_PATTERN, "  return foo(x);"), V{"foo"});
  // The pattern itself does not leave out keywords.
  EXPECT_EQ(groups_one(*CALL_PATTERN, "if (x) foo(1); sizeof(int);"), (V{"if", "foo", "sizeof"}));
  EXPECT_EQ(groups_one(*TYPE_NAME_PATTERN, "HANDLE h = NULL; Widget w;"), (V{"HANDLE", "NULL", "Widget"}));
  // Neither enum class nor typedef struct lines give a name; the plain struct does.
  EXPECT_EQ(groups_one(*TYPE_DEF_PATTERN, "enum class Color {};\ntypedef struct Foo Foo;\nstruct Point {"),
            V{"Point"});
  std::string clause = "class A : virtual public B {";
  std::optional<util::RegexMatch> m = INHERITANCE_PATTERN->find(clause);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->group(clause, 1), "A");
  // At most an access word is skipped after the colon, so the word virtual is taken as the base.
  // The inheritance test below shows what this does to the weight.
  EXPECT_EQ(*m->group(clause, 2), "virtual");
}

// The hand scan of ASCII text must give each pattern's captures: a table of
// the corners each pattern turns on, then texts drawn from the pieces the
// patterns read, a fixed sequence of them.
using Find = void (*)(const ScanText&, Captures&);
// Ties a pattern to the scan that must agree with it. The group says which capture is compared:
// the second for base classes, where the first is the derived class, and the first for the others.
// The regex is held by reference and must outlive the entry.
struct Pattern {
  const char* name;
  const util::Regex& regex;
  size_t group;
  Find find;
};

std::vector<Pattern> patterns() {
  return {{"include", *INCLUDE_PATTERN, 1, find_includes},     {"definition", *FUNCTION_DEF_PATTERN, 1, find_function_defs},
          {"type", *TYPE_DEF_PATTERN, 1, find_type_defs},      {"call", *CALL_PATTERN, 1, find_calls},
          {"type name", *TYPE_NAME_PATTERN, 1, find_type_names}, {"base", *INHERITANCE_PATTERN, 2, find_bases}};
}

void expect_scan_as_pattern(const std::string& text) {
  for (const Pattern& p : patterns()) {
    // These views point into the text, which the caller keeps alive during the comparison. Order
    // and repeats count, since whole lists are compared.
    std::vector<std::string_view> expected;
    p.regex.for_each_match(text, [&](const util::RegexMatch& m) { expected.push_back(*m.group(text, p.group)); });
    Captures found;
    p.find(ScanText(text), found);
    EXPECT_EQ(found, expected) << p.name << " in " << util::quoted(text);
  }
}

TEST(CFamilyPatterns, HandScanGivesEachPatternsCaptures) {
  // The cases turn on line starts, on blanks that run over line breaks, on unclosed brackets and
  // on words glued to keywords. The last text holds UTF-8 letters, so the agreement is also asked
  // for outside ASCII.
  const char* texts[] = {
      "",
      "#include <a.h>",
      "  #\n include\t\"x/y.h\"\n#include <>\n#include <open\n#import<b>",
      "x #include <no.h>\n\n   \n#include <yes.h> #include <same-line.h>\n",
      "#include <a\n#include \"b.h\"\n#include_next <c.h>\n# import \"d\"",
      "#include <unclosed",
      "int main(void)\nstatic int\nfoo (x)\n  return bar(1);\nvoid *alloc(size_t n)\nint* p(void)\nFoo::Foo(int)",
      "a b\nc d(\n e f *g(\n h i ( j\n& k &l(\n\r\n\v\f m n o p (",
      "one two three\nfour five\nsix(\nseven eight nine;(\n",
      "class Foo\nstruct\tBar\nenum class Color\ntypedef struct Point Point;\nunion U_1\n  typedef  Int x\nclassX Y",
      "if (x) foo(1); sizeof (int); a9_( b\n(c) _d(e)f (",
      "HANDLE h = NULL; Widget w; x_Y aZ 9Abc _Z Q",
      "class A : virtual public B {\nstruct C:D{}; class E : public F, G\nclass H : public {\nclass I : publicJ",
      "subclass K : L\nclass M::N : O\nclass P : Q : R\nstruct S : private\n T\nclass U : protectedV",
      "class A : subclass B : C",
      "int caf\xc3\xa9(void) {\n  return \xc3\xa9t\xc3\xa9(Widget);\n}\nclass \xc3\x89 : public Base {",
  };
  for (const char* text : texts) expect_scan_as_pattern(text);
}

TEST(CFamilyPatterns, HandScanGivesEachPatternsCapturesOnDrawnTexts) {
  // Pieces are joined without regard to sense, so keywords run into names and a colon can meet
  // another colon. Both : and :: are listed because the base class pattern depends on telling them
  // apart.
  const char* pieces[] = {"class", "struct", "enum", "union", "typedef", "public", "protected", "private", "include",
                          "import", "Foo", "bar", "_x", "9", "A", "z", " ", "  ", "\n", "\t", "\r", "\v", "(", ")",
                          ":", "::", "#", "<", ">", "\"", "*", "&", ";", "{", "/", ","};
  testing::for_each_drawn_text(pieces, 4000, [](const std::string& text) { expect_scan_as_pattern(text); });
}

// Two thousand lines of bare words and no "(": the definition pattern would
// rescan the rest of the text from every line start; the match limits end it
// as no match.
TEST(CFamilyPatterns, DefinitionPatternOverWordsWithoutParenthesisFindsNothing) {
  std::string text;
  // At 36 characters a line this makes 72,000 characters to search.
  for (int line = 0; line < 2000; ++line) text += "alpha beta gamma delta epsilon zeta\n";
  EXPECT_FALSE(FUNCTION_DEF_PATTERN->find(text));
  EXPECT_FALSE(FUNCTION_DEF_PATTERN->find(text + ";(\n"));  // a "(" the words cannot reach
  // The builder has to come through the same text. It finds no definition in it and no call to
  // zeta_call, so there is no edge.
  EXPECT_TRUE(build({code("/r/words.c", text), code("/r/other.c", "void zeta_call(int a) {\n}\n")}).empty());
}

TEST(CFamilyBuild, NoCFamilyFragmentNoEdges) {
  // The include in b.rs is ignored because the file's extension is outside the family, even though
  // the path it names exists.
  EXPECT_TRUE(build({code("/r/a.py", "import os\nclass Shape:\n"), code("/r/b.rs", "#include <a.py>\n")}).empty());
}

// The text util.h also reaches util.c, so a change in the implementation is tied to the includer
// at the same weight as the header.
TEST(CFamilyBuild, IncludeReachesTheHeaderAndTheSourceFiledUnderItsName) {
  Fragment a = code("/r/src/a.c", "#include \"util.h\"\n");
  Fragment header = code("/r/src/util.h", "int x;\n");
  Fragment source = code("/r/src/util.c", "int y;\n");
  EdgeMap map = build({a, header, source});
  EXPECT_DOUBLE_EQ(weight(map, a, header), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, header, a), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, a, source), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, source, a), 0.65 * 0.4);
}

TEST(CFamilyBuild, IncludeTargetsGoToTheLargestFragmentOfEachFile) {
  // net/util.h yields the texts net/util.h and util.h. The first leads to the file under net and
  // the second also to the one under lib. <vector> matches no file.
  Fragment a = code("/r/a.c", "#include <net/util.h>\n#include <vector>\n");
  Fragment net_small = code("/r/net/util.h", "int a;\n", 1);
  // With 50 tokens against 1 this fragment stands for its file and takes the edge, while the
  // smaller one gets none.
  Fragment net_large = code("/r/net/util.h", "int b;\n", 50, 5);
  Fragment lib = code("/r/lib/util.h", "int c;\n");
  EdgeMap map = build({a, net_small, net_large, lib});
  EXPECT_DOUBLE_EQ(weight(map, a, net_large), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, a, lib), 0.65);  // through the text util.h
  EXPECT_EQ(weight(map, a, net_small), 0.0);
  // Two links, stored in both directions.
  EXPECT_EQ(map.size(), 4u);
}

TEST(CFamilyBuild, IncludeTextsWithMoreThanEightFilesLinkNothing) {
  // Eight files give 8 * 2 = 16 entries. The ninth switches the whole text off; it does not leave
  // the first eight linked.
  for (int files : {8, 9}) {
    std::vector<Fragment> fragments = {code("/r/main.c", "#include \"conf.h\"\n")};
    for (int i = 0; i < files; ++i) fragments.push_back(code("/r/d" + std::to_string(i) + "/conf.h", "int v;\n"));
    EXPECT_EQ(build(fragments).size(), files == 8 ? 16u : 0u) << files;
  }
}

TEST(CFamilyBuild, InheritanceAndTypeMentions) {
  Fragment shape = code("/r/shape.hpp", "class Shape {\n};\n");
  Fragment circle = code("/r/circle.hpp", "class Circle : public Shape {\n};\n");
  EdgeMap map = build({shape, circle});
  // Circle also mentions Shape as a type, which alone would give 0.5; the larger inheritance
  // weight wins.
  EXPECT_DOUBLE_EQ(weight(map, circle, shape), 0.7);
  EXPECT_DOUBLE_EQ(weight(map, shape, circle), 0.7 * 0.4);

  // With virtual after the access word the pattern captures virtual as the base, so no inheritance
  // link is made and the type mention remains.
  Fragment virtual_circle = code("/r/circle.hpp", "class Circle : public virtual Shape {\n};\n");
  map = build({shape, virtual_circle});
  EXPECT_DOUBLE_EQ(weight(map, virtual_circle, shape), 0.5);
  EXPECT_DOUBLE_EQ(weight(map, shape, virtual_circle), 0.5 * 0.4);
}

TEST(CFamilyBuild, IgnoredAndOwnTypeNames) {
  Fragment point = code("/r/point.h", "struct Point {\n  int x;\n};\n");
  Fragment user = code("/r/user.c", "DWORD d = NULL;\nPoint p;\n");
  // This file defines Point itself, so its mention of Point is no reference to another file.
  Fragment self = code("/r/self.c", "struct Point {\n};\nPoint q;\n");
  EdgeMap map = build({point, user, self});
  EXPECT_DOUBLE_EQ(weight(map, user, point), 0.5);
  EXPECT_DOUBLE_EQ(weight(map, point, user), 0.2);
  EXPECT_EQ(weight(map, self, point), 0.0);  // Point is one of its own names
}

TEST(CFamilyBuild, CallNamesThatNeverLink) {
  // Both functions are defined in one file and called in the other, just as parse_args is in the
  // next test, where the link is made. The names alone make the difference: one begins with an
  // underscore and the other has two letters.
  Fragment helpers = code("/r/helpers.c", "void _helper(int x) {\n}\nint fn(int y) {\n}\n");
  Fragment caller = code("/r/main.c", "int main() {\n  _helper(1);\n  fn(2);\n}\n");
  EXPECT_TRUE(build({helpers, caller}).empty());
}

TEST(CFamilyBuild, ACallLinksToDefinitionsInAtMostEightFiles) {
  // The limit counts the files that define the name: eight give 16 entries, and with nine the call
  // links to none of them.
  for (int files : {8, 9}) {
    std::vector<Fragment> fragments = {code("/r/main.c", "void run() {\n  parse_args(1);\n}\n")};
    for (int i = 0; i < files; ++i)
      fragments.push_back(code("/r/def" + std::to_string(i) + ".c", "int parse_args(int argc) {\n}\n"));
    EdgeMap map = build(fragments);
    EXPECT_EQ(map.size(), files == 8 ? 16u : 0u) << files;
    if (files == 8) {
      EXPECT_DOUBLE_EQ(weight(map, fragments[0], fragments[1]), 0.55);
      EXPECT_DOUBLE_EQ(weight(map, fragments[1], fragments[0]), 0.55 * 0.4);
    }
  }
}

TEST(CFamilyBuild, AFragmentDoesNotCallItsOwnNames) {
  // render_row is defined and called in the same fragment, so the call is taken as its own and the
  // definition in b.c gets no link.
  Fragment a = code("/r/a.c", "void render_row(int r) {\n  render_row(r - 1);\n}\n");
  Fragment b = code("/r/b.c", "void render_row(int r) {\n}\n");
  Fragment c = code("/r/c.c", "int main() {\n  return make_widget(x);\n}\n");
  Fragment d = code("/r/d.c", "void go() {\n  make_widget(1);\n}\n");
  EdgeMap map = build({a, b, c, d});
  EXPECT_EQ(weight(map, a, b), 0.0);
  EXPECT_DOUBLE_EQ(weight(map, d, c), 0.55);  // "return make_widget(" reads as a definition
}

// Two fragments with one identity share the own names of the later one.
TEST(CFamilyBuild, ARepeatedIdentityTakesTheOwnNamesOfItsLastFragment) {
  Fragment first = code("/r/x.c", "void render_row(int r) {\n}\n");
  Fragment again = code("/r/x.c", "void go() {\n  render_row(1);\n}\n");
  // The two texts differ in length and would have different identities; the assignment makes them
  // one.
  again.id = first.id;
  Fragment other = code("/r/y.c", "void render_row(int r) {\n}\n");
  // Own names are kept by identity and the later fragment replaces the earlier. With again last,
  // render_row is not an own name and the call links. With first last it is, and the link
  // disappears.
  EXPECT_DOUBLE_EQ(weight(build({first, again, other}), first, other), 0.55);
  EXPECT_EQ(weight(build({again, first, other}), first, other), 0.0);
}

TEST(CFamilyBuild, HeaderSourcePairs) {
  // Stems are compared without case, so Widget.h and widget.cpp pair. The header under include has
  // the same stem but another directory and stays alone.
  Fragment header = code("/r/src/Widget.h", "int w;\n");
  Fragment source = code("/r/src/widget.cpp", "int v;\n");
  Fragment other_dir = code("/r/include/widget.h", "int u;\n");
  EdgeMap map = build({header, source, other_dir});
  EXPECT_DOUBLE_EQ(weight(map, header, source), 0.7);
  EXPECT_DOUBLE_EQ(weight(map, source, header), 0.7 * 0.4);
  EXPECT_EQ(weight(map, other_dir, source), 0.0);
  EXPECT_EQ(map.size(), 2u);

  EXPECT_TRUE(build({code("/r/a.hpp", "int a;\n"), code("/r/a.ipp", "int b;\n")}).empty());
  Fragment h = code("/r/s/a.h", "int a;\n");
  Fragment c = code("/r/s/a.c", "int b;\n");
  Fragment m = code("/r/s/a.m", "int c;\n");
  // One header pairs with both sources, giving two links and four entries; the sources are not
  // linked to each other.
  map = build({h, c, m});
  EXPECT_DOUBLE_EQ(weight(map, h, c), 0.7);
  EXPECT_DOUBLE_EQ(weight(map, h, m), 0.7);
  EXPECT_EQ(map.size(), 4u);
}

TEST(CFamilyBuild, PairingComparesStemsAndExtensionsLowerCasedWithinOneDirectory) {
  struct Case {
    const char* header;
    const char* source;
    bool pairs;
  };
  // In the last case the stem of net.h.c is net.h, not net, so the files do not pair.
  for (const Case& c : {Case{"/r/x.h++", "/r/x.c++", true}, Case{"/r/NET.H", "/r/net.c", true},
                        Case{"/r/Net.HPP", "/r/net.CPP", true}, Case{"/r/a/net.h", "/r/b/net.c", false},
                        Case{"/r/util.TPP", "/r/util.cc", false}, Case{"/r/net.h", "/r/net.h.c", false}}) {
    Fragment header = code(c.header, "int h;\n");
    Fragment source = code(c.source, "int s;\n");
    // The source is listed first, yet the forward direction still runs from header to source.
    EXPECT_EQ(weight(build({source, header}), header, source), c.pairs ? 0.7 : 0.0) << c.header << " " << c.source;
  }
}

TEST(CFamilyBuild, ARunCancelledBeforeTheBuildGivesNothing) {
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  // The flag is set before the build starts, so the first poll already stops it and not even the
  // include edge is added.
  budget->cancel_flag()->store(true);
  resource::BudgetScope scope(budget);
  EXPECT_TRUE(build({code("/r/src/a.c", "#include \"a.h\"\n"), code("/r/src/a.h", "int x;\n")}).empty());
  EXPECT_EQ(budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::Cancelled});
}

// 300 callers of one function, the definition last: the reference pass
// polls before fragments 0 and 256.
std::vector<Fragment> callers_of_one_function() {
  std::vector<Fragment> fragments;
  for (int i = 0; i < 300; ++i)
    fragments.push_back(code("/r/c" + std::to_string(i) + ".c", "void c" + std::to_string(i) + "() {\n  target_fn(1);\n}\n"));
  // Being last, the definition has index 300, after the 300 callers.
  fragments.push_back(code("/r/t.c", "int target_fn(int a) {\n}\n"));
  return fragments;
}

TEST(CFamilyBuild, PollsChargeTheEdgesAddedSinceTheLastPoll) {
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  // 300 links in both directions make 600 entries.
  EXPECT_EQ(build(callers_of_one_function()).size(), 600u);
  // By that poll 256 callers have added 2 entries each, 512 in all. The 88 entries of the last 44
  // callers come after the final poll and are in the map but not in the tally.
  EXPECT_EQ(resource::edge_tally(), 512u);  // charged at the poll before fragment 256
  EXPECT_EQ(budget->counters().edge_contributions, 512u);
}

TEST(CFamilyBuild, AStopInTheReferencePassKeepsTheEdgesSoFar) {
  // One poll passes and the next reports the deadline, so the stop falls before fragment 256
  // without waiting for real time.
  test_support::ScopedEnv polls("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "1");
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  std::vector<Fragment> fragments = callers_of_one_function();
  EdgeMap map = build(fragments);
  EXPECT_EQ(map.size(), 512u);
  // Fragment 255 is the last one handled before the stop and 256 the first one left out. What was
  // added earlier is kept.
  EXPECT_DOUBLE_EQ(weight(map, fragments[255], fragments[300]), 0.55);
  EXPECT_EQ(weight(map, fragments[256], fragments[300]), 0.0);
  EXPECT_EQ(budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::Deadline});
}

// 64 headers and 65 sources of one stem in one directory: 4160 pairs.
std::vector<Fragment> many_pairs() {
  std::vector<Fragment> fragments;
  // The six bits of variant say which letters are upper case, which gives 64 spellings of one
  // stem. Variant 5 sets bits 0 and 2 and makes AbCdef. The paths differ, but lower-cased the
  // stems are equal.
  for (int variant = 0; variant < 64; ++variant) {
    std::string stem = "abcdef";
    for (int bit = 0; bit < 6; ++bit)
      if (variant & (1 << bit)) stem[bit] = static_cast<char>(stem[bit] - 'a' + 'A');
    fragments.push_back(code("/r/p/" + stem + ".h", "int h;\n"));
    fragments.push_back(code("/r/p/" + stem + ".c", "int c;\n"));
  }
  // The 65th source lifts the count from 64 * 64 = 4096 to 64 * 65 = 4160, just past the poll
  // interval.
  fragments.push_back(code("/r/p/abcdef.cc", "int cc;\n"));
  return fragments;
}

TEST(CFamilyBuild, PairingPollsEvery4096Pairs) {
  EXPECT_EQ(build(many_pairs()).size(), 2u * 4160u);
  // With 129 fragments the reference pass polls once. One allowed poll is used up there, so
  // pairing stops at pair 0. Two allow the first 4096 pairs, which are 8192 entries.
  for (auto [polls, pairs] : {std::pair{"1", 0u}, std::pair{"2", 4096u}}) {
    test_support::ScopedEnv countdown("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", polls);
    resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
    resource::BudgetScope scope(budget);
    EXPECT_EQ(build(many_pairs()).size(), 2u * pairs) << polls;  // polls: fragment 0, pair 0, pair 4096
  }
}

// --- discover ---------------------------------------------------------

class CFamilyDiscover : public ::testing::Test {
 protected:
  // Takes and returns paths relative to the temporary directory. The cache starts empty, so the
  // texts come from the files a test has written.
  std::vector<std::string> discover(const std::vector<std::string>& changed, const std::vector<std::string>& candidates) {
    std::vector<CandidateEntry> c, k;
    for (const std::string& p : changed) c.push_back({dir / p});
    for (const std::string& p : candidates) k.push_back({dir / p});
    edges::testing::MapCache cache;
    std::vector<std::string> out;
    // Cuts off the directory and the slash after it.
    for (const CandidateEntry& e : CFamilyEdgeBuilder().discover(c, k, dir.path(), cache))
      out.push_back(e.path.substr(dir.path().size() + 1));
    return out;
  }
  tavolin::testing::TempDir dir;
};

using Paths = std::vector<std::string>;

TEST_F(CFamilyDiscover, NothingWithoutAChangedCFamilyFile) {
  dir.write("a.py", "x = 1\n");
  // The include names the changed file, but a.py is outside the family, so nothing is searched
  // for.
  dir.write("b.c", "#include \"a.py\"\n");
  EXPECT_TRUE(discover({"a.py", "notes.md"}, {"b.c"}).empty());
}

TEST_F(CFamilyDiscover, IncludedFilesAreFoundByName) {
  dir.write("src/main.c", "#include \"util.h\"\n#include <net/sock.h>\n#include <vector>\n");
  // None of these candidates exists on disk; the name alone finds them. vector is included too but
  // is no C-family file, and util.hpp differs from util.h in its extension.
  EXPECT_EQ(discover({"src/main.c"}, {"lib/util.h", "other/sock.h", "vector", "lib/util.hpp"}),
            (Paths{"lib/util.h", "other/sock.h"}));
}

TEST_F(CFamilyDiscover, TwoHopsFromAChangedSource) {
  dir.write("src/util.c", "int util(void) {\n}\n");
  dir.write("src/app.c", "#include \"util.h\"\n");
  dir.write("include/util.h", "int util(void);\n");
  // Hop 1 finds app.c, because it includes a header with the stem of the changed util.c. Hop 2
  // follows that same include to include/util.h. The result is ordered by path.
  EXPECT_EQ(discover({"src/util.c"}, {"include/util.h", "src/app.c"}), (Paths{"include/util.h", "src/app.c"}));
  EXPECT_EQ(discover({"src/util.c"}, {"include/util.h"}), Paths{});  // hop 1 finds nothing: no hop 2
}

TEST_F(CFamilyDiscover, HopTwoFollowsIncludesAndStemsButThereIsNoThirdHop) {
  dir.write("a.h", "int a;\n");
  dir.write("b.c", "#include \"a.h\"\n#include \"c.h\"\n");
  dir.write("c.h", "int c;\n");
  dir.write("d.c", "#include \"b.h\"\n");
  dir.write("e.c", "#include \"c.h\"\n");
  dir.write("g.c", "#include \"d.h\"\n");
  // Hop 1 finds b.c, which includes a.h. Hop 2 finds c.h, which b.c includes, and d.c, which
  // includes a header with the stem of b.c. e.c and g.c could be reached only from those finds, so
  // they are left out.
  EXPECT_EQ(discover({"a.h"}, {"b.c", "c.h", "d.c", "e.c", "g.c"}), (Paths{"b.c", "c.h", "d.c"}));
}

TEST_F(CFamilyDiscover, NamesCompareWithCaseAndKeysAreFileNames) {
  dir.write("Util.h", "int u;\n");
  dir.write("src/util.h", "int v;\n");
  dir.write("x.c", "#include \"util.h\"\n");
  dir.write("y.c", "#include <lib/util.h>\n");
  // The changed Util.h and the included util.h differ in case, so nothing is found here, unlike
  // the lower-cased matching during a build.
  EXPECT_EQ(discover({"Util.h"}, {"x.c"}), Paths{});
  // The directories lib and src differ, but the file name util.h is enough. The result is sorted
  // although y.c was offered first.
  EXPECT_EQ(discover({"src/util.h"}, {"y.c", "x.c"}), (Paths{"x.c", "y.c"}));
}

TEST_F(CFamilyDiscover, ChangedFilesAreNeverFoundAndOrderIsByComponents) {
  dir.write("src/a.c", "#include \"a.h\"\n");
  dir.write("a/b.c", "#include \"a.h\"\n");
  dir.write("a-b.c", "#include \"a.h\"\n");
  // src/./a.c is the changed src/a.c written differently and is recognized as such. As plain bytes
  // a-b.c would sort before a/b.c, since the hyphen comes before the slash; compared by component,
  // a comes before a-b.c.
  EXPECT_EQ(discover({"src/a.c", "a.h"}, {"src/./a.c", "a-b.c", "a/b.c"}), (Paths{"a/b.c", "a-b.c"}));
}

// The C-family candidates and the changed files are asked for at once, each
// path once, before the first hop; the hops then read no text.
TEST(CFamilyDiscoverAhead, TheFilesAreAskedAheadAtOnce) {
  edges::testing::MapCache cache({{"/r/src/main.c", "#include \"util.h\"\n"},
                                  {"/r/lib/util.h", "int util(void);\n"},
                                  {"/r/src/app.c", "#include <lib/util.h>\n"},
                                  {"/r/src/main.h", "int main_h;\n"}});
  std::vector<CandidateEntry> changed{{"/r/src/main.c"}, {"/r/src/main.h"}};
  // notes.md is not read because it is outside the family. main.c is both changed and a candidate,
  // and util.h is listed twice, to show that a path is asked for once.
  std::vector<CandidateEntry> candidates{
      {"/r/lib/util.h"}, {"/r/notes.md"}, {"/r/src/app.c"}, {"/r/src/main.c"}, {"/r/lib/util.h"}};
  std::vector<std::string> found;
  for (const CandidateEntry& e : CFamilyEdgeBuilder().discover(changed, candidates, std::string_view("/r"), cache))
    found.push_back(e.path);
  EXPECT_EQ(found, (std::vector<std::string>{"/r/lib/util.h", "/r/src/app.c"}));
  // One request with four paths in sorted order; a second inner list would mean that a hop had
  // asked for more.
  EXPECT_EQ(cache.read_aheads,
            (std::vector<std::vector<std::string>>{
                {"/r/lib/util.h", "/r/src/app.c", "/r/src/main.c", "/r/src/main.h"}}));
  // One lookup for each of the four paths, so neither hop goes back to the cache.
  EXPECT_EQ(cache.lookups, 4u);
}

// A repeat takes every file's included texts from the facts table: it reads
// no text and finds what the first request found.
TEST(CFamilyDiscoverAhead, ARepeatReadsNoTextAndFindsTheSame) {
  tavolin::testing::TempDir cache_dir;
  // A directory of its own gives the test an empty store; facts left by another run could lower
  // the number of reads in the first round.
  test_support::ScopedEnv cache_env("TAVOLIN_TOKEN_CACHE_DIR", cache_dir.path().c_str());
  tavolin::testing::GitRepo repo;
  repo.write("src/util.c", "#include \"util.h\"\n");
  repo.write("include/util.h", "int util(void);\n");
  repo.write("src/app.c", "#include <include/util.h>\n#include \"app.h\"\n");
  repo.write("src/app.h", "int app;\n");
  repo.write("src/other.c", "#include \"other.h\"\n");
  repo.commit("base");
  std::vector<CandidateEntry> candidates;
  for (const char* path : {"include/util.h", "src/app.c", "src/app.h", "src/other.c"})
    candidates.push_back({repo / path});
  // util.h is included by the changed file, app.c includes a header of the same stem, and app.h
  // follows from app.c on the second hop. other.c includes nothing related.
  const std::vector<std::string> expected{repo / "include/util.h", repo / "src/app.c", repo / "src/app.h"};
  const std::vector<CandidateEntry> changed{{repo / "src/util.c"}};
  // The first round reads the changed file and the four candidates, five texts; the second reads
  // none.
  for (size_t reads : {size_t{5}, size_t{0}}) {
    // A new cache in each round, so that a count of zero cannot come from texts it still holds.
    edges::testing::MapCache cache;
    std::vector<std::string> found;
    for (const CandidateEntry& e :
         CFamilyEdgeBuilder().discover(changed, candidates, std::string_view(repo.path()), cache))
      found.push_back(e.path);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(cache.lookups, reads);
  }
}

}  // namespace
}  // namespace tavolin::edges::semantic::c_family
