/*
 * Tests Go support from the text scanners up to whole edge maps and file discovery. The scanners
 * turn a fragment's text into imports, declarations and references, and are compared with plain
 * regex searches that serve as the reference answer. GoEdgeBuilder::build joins those facts across
 * fragments into weighted links, whose file-count limits, package rules, budget stop and thread
 * independence are checked here. GoEdgeBuilder::discover works on whole files read through a
 * MapCache and selects candidates by directory and then by imports, which is checked against a
 * simple restatement of the rule.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <set>
#include <tuple>

#include "edges/semantic/candidate_filters.hpp"
#include "edges/semantic/go/builder.hpp"
#include "edges/semantic/go/discovery.hpp"
#include "edges/semantic/go/scanners.hpp"
#include "semantic_test_support.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::go {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::links_from;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;

using Strings = std::unordered_set<std::string>;
using Views = std::unordered_set<std::string_view>;

EdgeMap build(const std::vector<types::Fragment>& fragments, Root root = std::nullopt) {
  return GoEdgeBuilder().build(fragments, root);
}

TEST(GoExtraction, ImportLinesAndBlocks) {
  EXPECT_EQ(extract_imports("import \"fmt\"\nimport f \"fmt\"\nimport . \"os\"\nimport _ \"net/http\"\n"),
            (Strings{"fmt", "os", "net/http"}));
  // Blank lines and comments inside a block are skipped, and reading goes on normally after the
  // closing parenthesis.
  EXPECT_EQ(extract_imports("import (\n\t\"fmt\"\n\n\t// comment\n\tx \"a/b\"\n)\nimport \"c\"\n"),
            (Strings{"fmt", "a/b", "c"}));
  // A block opened and closed on one line stays open until a line starting with ")".
  EXPECT_EQ(extract_imports("import (\"fmt\")\n\"inside\"\n)\nimport \"after\"\n"), (Strings{"inside", "after"}));
  // The keyword must stand as a whole word: neither "importer" nor "imports" starts an import.
  EXPECT_EQ(extract_imports("importer := \"x\"\nimports\"y\"\n"), Strings{});
  EXPECT_EQ(extract_package("// c\npackage util\n"), std::optional<std::string>("util"));
  EXPECT_EQ(extract_package("func main() {}\n"), std::nullopt);
}

// Where a line starts and what counts as its indentation: any white space
// the Unicode tables name, a carriage return before a line feed dropped, an
// import line anywhere in the file, and only at a line's start.
TEST(GoExtraction, ImportLinesAsTheLinesAreCut) {
  // Three rules are easy to miss in these cases. The byte 0xFF is not white space, so an import
  // after it is not at the line's start. Inside a block, a line that itself begins with import
  // still yields its text. The line that closes a block is not read any further, so "closed" is
  // missing from the last result.
  const struct {
    const char* text;
    Strings imports;
  } cases[] = {
      {"\xC2\xA0\timport \"nbsp\"\n\xE3\x80\x80import \"ideographic\"", {"nbsp", "ideographic"}},
      {"x := 1 // import \"no\"\n\xFF import \"bad\"\nximport import \"y\"\n", {}},
      {"import \"crlf\"\r\nimport (\r\n\t\"in/block\"\r\n\timport \"named\"\r\n)\r\nimport \"last\"\r", {"crlf", "in/block", "named", "last"}},
      {"package p\n\nfunc f() {}\n\timport \"late\"\nimport (\n)import \"closed\"\n", {"late"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_imports(c.text), c.imports);
  }
}

TEST(GoExtraction, CallsSelectorsExportedNamesAndQualifiedUses) {
  GoReferences refs = extract_references("x.Close()\nOpen()\nfunc Start() {}\nfunc (s *S) Stop() {}\n"
                                         "type Server struct{}\nvar s Client\nv := pkg.Thing\n");
  EXPECT_EQ(refs.selector_calls, Views{"Close"});
  // Stop counts as a call because the text before it ends in the receiver's parenthesis; Start is
  // left out because "func" stands directly before it.
  EXPECT_EQ(refs.calls, (Views{"Open", "Stop"}));
  EXPECT_TRUE(refs.exported_names.contains("Client"));
  EXPECT_TRUE(refs.exported_names.contains("Start"));
  // A name right after "type" is being declared, not used, and one after a dot belongs to the
  // selector or qualified uses.
  EXPECT_FALSE(refs.exported_names.contains("Server"));
  EXPECT_FALSE(refs.exported_names.contains("Close"));
  EXPECT_TRUE(refs.qualified.contains({"pkg", "Thing"}));
}

// The patterns' own matches over the whole text, filtered as the builder filters them.
GoReferences references_by_patterns(std::string_view text) {
  // The sets hold views into the given text, so that text must outlive the result.
  GoReferences refs;
  // Gives the text in front of the captured name without its trailing white space, so the checks
  // below work the same for "x.Close" and "x. Close".
  auto before = [&](const util::RegexMatch& m) { return util::trim_white_end(text.substr(0, m.groups[1]->first)); };
  CALL_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    // A name directly after func is the one being declared. A method name follows its receiver
    // instead, so it passes and is filed as a call.
    if (before(m).ends_with("func")) return;
    (before(m).ends_with('.') ? refs.selector_calls : refs.calls).insert(*m.group(text, 1));
  });
  EXPORTED_NAME_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    if (!before(m).ends_with('.') && !before(m).ends_with("type")) refs.exported_names.insert(*m.group(text, 1));
  });
  QUALIFIED_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    refs.qualified.emplace(*m.group(text, 1), *m.group(text, 2));
  });
  return refs;
}

// The uses the scan of go/scanners.hpp finds are exactly the patterns'
// matches, whatever surrounds the names:
// words running into non-ASCII letters or stopping at non-ASCII punctuation,
// chains, cut words, digits, and Unicode or ASCII spaces before "(".
TEST(GoExtraction, ReferencesAreThePatternsMatches) {
  // Some literals are split in two because a hex escape in C++ takes in every hex digit after it:
  // without the split, the "cd" in "cd.X" would become part of the escape. Bytes such as 0xFF and
  // a lone 0xC3 put invalid UTF-8 next to the names, where a hand-written scan could most easily
  // part from the regex engine.
  const std::string_view texts[] = {
      "a.B", "ab.C", "ab.cD.E x.Y", "fmt.Println(os.Args) err.Error", "x.y.Z a.b.C.D",
      "Ab.C _ab.C 9ab.C ab9.C1 ab_.X_", "aé.B éa.B ab.Éx", "ab\u2014cd.X", "ab\xe2\x80\x94" "cd.X",
      "ab.C\xe2\x80\x94" "de.F", "\xff" "ab.C ab.C\xff", "ab\xc3" ".C", "ab.", ".A", "ab..C ab. C", "a1.Bb.Cc.Dd",
      "pkg.Name\npkg.Name\tother.Name", "ab.Cé.D", "ab.C\u00e9de.F", "Xy.Z\u2014ab.C", "Xy.Z\u00e9ab.C",
      "Foo\u00a0(x) Bar\u2003( Baz \t\n( Qux\xff( A\xc3( B\x0b( C\x1c( Dé( x.D( func E( type F func G (",
      "New(", "New", "x.New ( y.Old\v(", "Run\r\n\f(", "Run\u0085(",
      "aB Cd_9 _E 9F G", "\u00c0B B\u00c0 C\xcc\x81" "D E\xcc\x81 \xcc\x81" "F", "\xe2\x80\x94G(\xe2\x80\x94 H\xe2\x80\x94(",
  };
  for (const std::string_view text : texts) {
    const GoReferences got = extract_references(text);
    const GoReferences expected = references_by_patterns(text);
    EXPECT_EQ(got.calls, expected.calls) << text;
    EXPECT_EQ(got.selector_calls, expected.selector_calls) << text;
    EXPECT_EQ(got.exported_names, expected.exported_names) << text;
    EXPECT_EQ(got.qualified, expected.qualified) << text;
  }
  // The dash between the two is not a letter, so it ends the first use and lets the second begin.
  EXPECT_EQ(extract_references("ab.C\xe2\x80\x94" "de.F").qualified.size(), 2u);
  // No-break and em spaces may stand between a name and its parenthesis; the invalid byte after
  // Qux may not.
  EXPECT_EQ(extract_references("Foo\u00a0(x) Bar\u2003( Qux\xff(").calls, (Views{"Foo", "Bar"}));
}

// The declaration scan of go/scanners.cpp tries the patterns only at the
// lines a keyword starts; its answer is the patterns' searches over the text.
TEST(GoScanners, DeclarationsAreThePatternsMatches) {
  // The texts vary what may stand before a keyword, such as blank lines, Unicode spaces, comment
  // signs, letters and an invalid byte, and what may follow it, such as a receiver or a line break
  // before the name.
  const std::string_view texts[] = {
      "package lib\n\ntype Helper int\nfunc Run() {}\nfunc (s *S) Method() {}\n",
      "\n\n  \t\nfunc Helper() {}\n", "package lib\r\nfunc Helper() {\r\n}\r\n", "\vfunc Helper() {}\n",
      "\u00a0func Helper() {}\n", "\u2003type Helper int\n", "\t type Helper int\n", "func (s\n*S) Helper() {}\n",
      "var f = func Helper() {}\n", "// func Helper() {}\n", "\u00e9func Helper() {}\n", "typed Helper int\n",
      "package util\n\n  func  init (){}\n", "package Util\npackage other\n", "  package\tx\nfunc init() {}\n",
      "import \"fmt\"\nimport (\n\t\"net/http\"\n\tf \"os\"\n)\n", "type A int\ntype A int\ntype Ä int\ntype Éx int\n",
      "func A() {}\nfunc A() {}\n\n\nfunc\nB() {}\n", "package\n", "typeX int\nfuncY() {}\n", "\xff type T int\n",
      "func (r Recv) Name(x int) {}\nfunc (r Recv)Name2() {}\n", "type T struct{}\n\t\t\u0085type U int\n",
  };
  using Names = std::multiset<std::string>;
  // Names are compared as multisets: their order is left open, but a name declared twice must be
  // reported equally often by both sides.
  for (const std::string_view text : texts) {
    const Declarations got = declarations_of(text);
    const Declarations expected = declarations_by_search(text);
    EXPECT_EQ(got.package, expected.package) << text;
    EXPECT_EQ(Names(got.type_names.begin(), got.type_names.end()),
              Names(expected.type_names.begin(), expected.type_names.end()))
        << text;
    EXPECT_EQ(Names(got.function_names.begin(), got.function_names.end()),
              Names(expected.function_names.begin(), expected.function_names.end()))
        << text;
    EXPECT_EQ(got.imports, expected.imports) << text;
    EXPECT_EQ(got.declares_init, expected.declares_init) << text;
  }
  // Package and declared names come out in lower case, which is what lets later lookups ignore
  // case.
  EXPECT_EQ(declarations_of("package Util\n").package, "util");
  EXPECT_EQ(declarations_of("\u00a0func Helper() {}\n").function_names, std::vector<std::string>{"helper"});
}

TEST(GoEdges, OnlyGoFilesTakePart) {
  EXPECT_TRUE(build({code("a.py", "package util\n"), code("b.py", "package util\n")}).empty());
  // A file named just ".go" has no stem in front of the extension and does not count as a Go file.
  EXPECT_TRUE(build({code(".go", "package util\n"), code("x/.go", "package util\n")}).empty());
  // The extension is matched whatever its case.
  EXPECT_FALSE(build({code("A.GO", "package util\n"), code("b.go", "package util\n")}).empty());
}

TEST(GoEdges, InitialiserStrengthensSamePackageLinks) {
  types::Fragment a = code("a.go", "package util\nfunc init() {}\n");
  types::Fragment b = code("b.go", "package util\n");
  EdgeMap map = build({a, b});
  // Files of one package otherwise link at 0.05, as the large-package test shows; the init
  // function in a.go raises its link to 0.15.
  EXPECT_DOUBLE_EQ(*weight_of(map, a, b), 0.15);
  // The way back has 0.4 of the forward weight: 0.15 * 0.4 = 0.06.
  EXPECT_DOUBLE_EQ(*weight_of(map, b, a), 0.06);
  EXPECT_FALSE(weight_of(map, a, a));
}

// Eight or nine files declaring Helper, and one calling it.
std::vector<types::Fragment> declared_in(int files, const std::string& declaration) {
  // The files d0.go, d1.go and so on all hold the same text, so a declared name or package is
  // spread over exactly this many files.
  std::vector<types::Fragment> out;
  for (int i = 0; i < files; ++i) out.push_back(code("d" + std::to_string(i) + ".go", declaration));
  return out;
}

// A declaration counts where its keyword is the first word of a line after
// any white space, the patterns' Unicode white space and blank lines included,
// and nowhere else.
TEST(GoEdges, DeclarationsStartTheirLineAfterWhiteSpace) {
  struct Case {
    std::string declaration, use;
    bool linked;
  };
  const std::vector<Case> cases = {
      {"\n\n  \t\nfunc Helper() {}\n", "Helper()\n", true},
      {"package lib\r\nfunc Helper() {\r\n}\r\n", "Helper()\n", true},
      {"\vfunc Helper() {}\n", "Helper()\n", true},
      {"\u00a0func Helper() {}\n", "Helper()\n", true},
      {"\u2003type Helper int\n", "var h Helper\n", true},
      {"\t type Helper int\n", "var h Helper\n", true},
      {"func (s\n*S) Helper() {}\n", "Helper()\n", true},
      {"var f = func Helper() {}\n", "Helper()\n", false},
      {"// func Helper() {}\n", "Helper()\n", false},
      {"\u00e9func Helper() {}\n", "Helper()\n", false},
      {"typed Helper int\n", "var h Helper\n", false},
  };
  for (const Case& c : cases) {
    types::Fragment declaring = code("d.go", c.declaration);
    // The user has no package clause and no import, so a link to the declaring file can only come
    // from the name, and its presence tells whether the declaration was recognised.
    types::Fragment user = code("user.go", c.use);
    EdgeMap map = build({declaring, user});
    EXPECT_EQ(weight_of(map, user, declaring).has_value(), c.linked) << c.declaration;
  }
  types::Fragment initialising = code("a.go", "package util\n\n  func  init (){}\n");
  types::Fragment other = code("b.go", "package util\n");
  // The weight 0.15 instead of 0.05 shows that init was recognised in spite of the indentation and
  // the odd spacing.
  EXPECT_DOUBLE_EQ(*weight_of(build({initialising, other}), initialising, other), 0.15);
}

TEST(GoEdges, NamesDeclaredInNineFilesLinkNothing) {
  struct Case {
    std::string declaration;
    std::string use;
    double weight;
  };
  // The three cases are a plain call, a selector call and a type use. The selector call can link
  // because none of the files has a package clause, so caller and declaration count as being
  // together.
  for (const Case& c : {Case{"func Helper() {}\n", "Helper()\n", 0.6}, Case{"func Helper() {}\n", "x.Helper()\n", 0.6},
                        Case{"type Helper struct{}\n", "var h Helper\n", 0.65}}) {
    // Eight declaring files is the most that still links; the ninth makes the name too common, and
    // every link to it goes, not just the surplus.
    for (int files : {8, 9}) {
      std::vector<types::Fragment> fragments = declared_in(files, c.declaration);
      fragments.push_back(code("user.go", c.use));
      EdgeMap map = build(fragments);
      for (int i = 0; i < files; ++i) {
        if (files == 8) {
          EXPECT_DOUBLE_EQ(weight_of(map, fragments.back(), fragments[i]).value_or(0), c.weight) << c.use;
        } else {
          EXPECT_FALSE(weight_of(map, fragments.back(), fragments[i])) << c.use;
        }
      }
    }
  }
}

TEST(GoEdges, LargePackagesKeepOnlySamePackageEdges) {
  // The same limit holds for packages: with eight files, importing links at 0.7 and a qualified
  // use at 0.6, and with nine both disappear.
  for (int files : {8, 9}) {
    std::vector<types::Fragment> fragments = declared_in(files, "package store\n");
    types::Fragment importer = code("main.go", "package main\nimport \"m/store\"\n");
    // Nothing declares Thing, so this use can reach the package's files only through the qualifier
    // "store".
    types::Fragment qualifier = code("other.go", "package other\nvar x = store.Thing\n");
    fragments.push_back(importer);
    fragments.push_back(qualifier);
    EdgeMap map = build(fragments);
    if (files == 8) {
      EXPECT_DOUBLE_EQ(*weight_of(map, importer, fragments[0]), 0.7);
      EXPECT_DOUBLE_EQ(*weight_of(map, qualifier, fragments[0]), 0.6);
    } else {
      // No links at all, not merely none to the store files.
      EXPECT_FALSE(links_from(map, importer));
      EXPECT_FALSE(links_from(map, qualifier));
    }
    // Membership of the same package is not subject to the limit, so first and last file stay
    // linked at 0.05 in both rounds.
    EXPECT_DOUBLE_EQ(*weight_of(map, fragments[0], fragments[files - 1]), 0.05);
  }
}

TEST(GoEdges, QualifiedUsesPreferTheNamedPackagesDeclaration) {
  types::Fragment store = code("store/s.go", "package store\nfunc Get() {}\n");
  types::Fragment cache = code("cache/c.go", "package cache\nfunc Get() {}\n");
  // The text store.Get() is read twice, as a selector call on Get and as a qualified use of
  // package store; the second reading gives the link.
  types::Fragment user = code("main.go", "package main\nfunc main() { store.Get() }\n");
  EdgeMap map = build({store, cache, user});
  EXPECT_DOUBLE_EQ(*weight_of(map, user, store), 0.6);
  EXPECT_FALSE(weight_of(map, user, cache));  // a selector call stays in its own package
}

// Which declaration a use reaches: selector calls stay in the caller's
// package (or among package-less files), a qualifier names a package
// whatever its case, and a qualified name nobody declares falls back to the
// package itself.
TEST(GoEdges, UsesReachTheirDeclarationsByPackage) {
  struct Case {
    std::string target_text, user_text;
    bool linked;
  };
  // Each row changes one thing about a declaration and its use. In the fifth row a no-break space
  // replaces the dot, so Run is a plain call, which may cross packages where the selector calls
  // above it may not.
  const std::vector<Case> cases = {
      {"package lib\nfunc (s *S) Run() {}\n", "package lib\nfunc a() { s.Run() }\n", true},
      {"package lib\nfunc (s *S) Run() {}\n", "package main\nfunc a() { s.Run() }\n", false},
      // White space after the dot, ASCII or not, leaves a selector call.
      {"package lib\nfunc (s *S) Run() {}\n", "package main\nfunc a() { s. \t Run() }\n", false},
      {"package lib\nfunc (s *S) Run() {}\n", "package main\nfunc a() { s.\u00a0 \u3000Run() }\n", false},
      {"package lib\nfunc (s *S) Run() {}\n", "package main\nfunc a() { s\u00a0Run() }\n", true},
      {"func (s *S) Run() {}\n", "func a() { s.Run() }\n", true},
      {"package lib\nfunc (s *S) Run() {}\n", "func a() { s.Run() }\n", false},
      {"package Lib\nfunc Get() {}\n", "package main\nfunc a() { lib.Get() }\n", true},
      {"package lib\nvar X = 1\n", "package main\nfunc a() { lib.Missing() }\n", true},
      {"package lib\nvar X = 1\n", "package main\nfunc a() { other.Missing() }\n", false},
  };
  for (const Case& c : cases) {
    // The two files lie in different directories, and neither imports the other.
    types::Fragment target = code("lib/l.go", c.target_text);
    types::Fragment user = code("app/a.go", c.user_text);
    EdgeMap map = build({target, user});
    EXPECT_EQ(weight_of(map, user, target).has_value(), c.linked) << c.user_text << " -> " << c.target_text;
  }
}

TEST(GoEdges, WidelyUsedNamesLinkOnlyWithinReach) {
  // Up to 64 files may use a name before it counts as widely used; 65 is the first number over the
  // limit.
  for (int users : {64, 65}) {
    std::vector<types::Fragment> fragments{code("lib/d.go", "package lib\nfunc Do() {}\n")};
    fragments.push_back(code("u/importer.go", "package main\nimport \"x/lib\"\nfunc a() { Do() }\n"));
    // The declaring file uses the name too: it counts among the users.
    for (int i = 2; i < users; ++i)
      fragments.push_back(code("u/" + std::to_string(i) + ".go", "package main\nfunc b() { Do() }\n"));
    EdgeMap map = build(fragments);
    // The importer keeps its link in both rounds because it names lib in an import, while
    // fragments[2] has nothing but the name Do and loses its link at 65.
    EXPECT_TRUE(weight_of(map, fragments[1], fragments[0]));
    EXPECT_EQ(weight_of(map, fragments[2], fragments[0]).has_value(), users == 64);
  }
}

TEST(GoEdges, ImportsReachDirectoriesBelowTheRoot) {
  types::Fragment util = code("/r/internal/util/a.go", "package util\n");
  // The directory's file is reached at its representative, not at its first fragment.
  types::Fragment head = code("/r/internal/b.go", "// doc\n", 1, 2);
  types::Fragment internal = code("/r/internal/b.go", "package internal\n", 5);
  types::Fragment user = code("/r/cmd/main.go", "package main\nimport \"m/internal/util\"\n");
  // With the root known, the import "m/internal/util" reaches the directory internal/util and also
  // its parent internal, both at 0.7; the way back is 0.7 * 0.4 = 0.28.
  EdgeMap map = build({util, head, internal, user}, "/r");
  EXPECT_DOUBLE_EQ(*weight_of(map, user, util), 0.7);
  EXPECT_DOUBLE_EQ(*weight_of(map, util, user), 0.28);
  EXPECT_DOUBLE_EQ(*weight_of(map, user, internal), 0.7);
  EXPECT_DOUBLE_EQ(*weight_of(map, internal, user), 0.28);
  EXPECT_FALSE(weight_of(map, user, head));

  // Without a root, directories are not matched. The last part of the import still equals the
  // package name util, but nothing leads to package internal.
  EdgeMap rootless = build({util, internal, user});
  EXPECT_DOUBLE_EQ(*weight_of(rootless, user, util), 0.7);  // by package name still
  EXPECT_FALSE(weight_of(rootless, user, internal));
}

TEST(GoEdges, ImportsStartOnlyAtTheRepresentative) {
  types::Fragment util = code("util/a.go", "package util\n");
  types::Fragment big = code("main.go", "package main\nimport \"m/util\"\n", 1, 50);
  types::Fragment small = code("main.go", "import \"m/util\"\n", 5, 5);
  EdgeMap map = build({util, big, small});
  EXPECT_TRUE(weight_of(map, big, util));
  // The small fragment holds the same import, but the link is drawn once per file, from the
  // representative.
  EXPECT_FALSE(weight_of(map, small, util));
}

// An import text is resolved once for all the files that write it, in any of
// their fragments, and each file links from its representative.
TEST(GoEdges, OneImportTextServesEveryFileThatWritesIt) {
  types::Fragment util = code("/r/lib/util/a.go", "package util\n");
  types::Fragment store = code("/r/lib/store/s.go", "package store\n");
  types::Fragment first = code("/r/a/main.go", "package main\nimport \"m/lib/util\"\n");
  types::Fragment big = code("/r/b/main.go", "package main\n", 1, 50);
  types::Fragment small = code("/r/b/main.go", "import (\n\t\"m/lib/util\"\n\t\"m/lib/store\"\n)\n", 5, 5);
  types::Fragment again = code("/r/b/main.go", "import \"m/lib/util\"\n", 20, 20);
  EdgeMap map = build({util, store, first, big, small, again}, "/r");
  // The representative of b/main.go contains no import itself; its links come from the imports in
  // the file's two smaller fragments.
  for (const types::Fragment* user : {&first, &big}) EXPECT_DOUBLE_EQ(*weight_of(map, *user, util), 0.7);
  // Only b/main.go writes the store import, so the other file must not pick it up from the shared
  // lookup.
  EXPECT_DOUBLE_EQ(*weight_of(map, big, store), 0.7);
  EXPECT_FALSE(weight_of(map, first, store));
  EXPECT_FALSE(weight_of(map, small, util));
}

TEST(GoEdges, FragmentsOfOneFileLinkButNeverToThemselves) {
  types::Fragment recursive = code("a.go", "func Walk(n int) {\n\tWalk(n - 1)\n}\n", 1);
  types::Fragment caller = code("a.go", "func Run() {\n\tWalk(3)\n}\n", 10);
  EdgeMap map = build({recursive, caller});
  // Being in the same file does not prevent a link; only the pair of a fragment with itself is
  // left out.
  EXPECT_DOUBLE_EQ(*weight_of(map, caller, recursive), 0.6);
  EXPECT_FALSE(weight_of(map, recursive, recursive));
}

TEST(GoEdges, StopAtTheSecondPollKeepsTheFirstFragmentsEdges) {
  // Fragment 0 holds the only declaration, so a missing link from a later fragment means that
  // fragment was not processed.
  std::vector<types::Fragment> fragments{code("def.go", "func Helper() {}\n")};
  // Thirty files of ten fragments: few enough users that the name stays open.
  for (int i = 1; i < 300; ++i)
    fragments.push_back(code("u" + std::to_string(i % 30) + ".go", "Helper()\n", static_cast<uint32_t>(10 * i)));
  // The first poll lets the work begin and the second one stops it.
  resource::BudgetHandle budget = edges::testing::budget_stopping_at_second_poll();
  EdgeMap map;
  {
    // The scope puts the budget in force for this block only, so the checks below run outside it.
    resource::BudgetScope scope(budget);
    map = build(fragments);
  }
  // The second poll falls at fragment 256, so fragments 1 to 255 have their edges and those from
  // 256 on have none. The partial map is returned, not thrown away.
  for (int i = 1; i < 300; ++i) EXPECT_EQ(weight_of(map, fragments[i], fragments[0]).has_value(), i < 256) << i;
  EXPECT_TRUE(budget->stopped());
}

// Every pair of the map with its weight, in one fixed order.
std::set<std::tuple<std::string, uint32_t, std::string, uint32_t, double>> pairs_of(const EdgeMap& map) {
  std::set<std::tuple<std::string, uint32_t, std::string, uint32_t, double>> out;
  map.for_each([&](const types::FragmentId& s, const types::FragmentId& t, double w) {
    out.emplace(s.path_view(), s.start, t.path_view(), t.start, w);
  });
  return out;
}

// More fragments than one task of the sharded passes reads, names declared in
// few files and in many, used from few files and from many: the edges do not
// depend on the number of threads that filed them.
TEST(GoEdges, EdgesAreTheSameOnOneThreadAsOnMany) {
  std::vector<types::Fragment> fragments;
  // The 400 files are spread over 40 packages of ten files each, and with 13 fragments per file
  // this makes 5200 fragments.
  for (int file = 0; file < 400; ++file) {
    const std::string path = "p" + std::to_string(file % 40) + "/f" + std::to_string(file) + ".go";
    fragments.push_back(code(path, "package p" + std::to_string(file % 40) + "\n", 1));
    for (int k = 0; k < 12; ++k) {
      // Numbers n run from 0 to 4799, so each of the 900 function names is declared in five or six
      // files, which is under the limit of eight. The five type names recur in all 400 files,
      // which is far over it. The factors 7 and 13 make a fragment call other names than the one
      // it declares, apart from a few chance matches.
      const int n = file * 12 + k;
      std::string text = "func Name" + std::to_string(n % 900) + "() {\n\tName" + std::to_string((n * 7) % 900) +
                         "()\n\tx.Name" + std::to_string((n * 13) % 900) + "()\n\tvar t Type" +
                         std::to_string(n % 5) + "\n}\ntype Type" + std::to_string(n % 5) + " struct{}\n";
      fragments.push_back(code(path, text, static_cast<uint32_t>(10 + 10 * k)));
    }
  }
  auto pairs_on = [&](int threads) {
    // The arena caps how many threads may work on the build that runs inside it; with 1 everything
    // is done serially.
    tbb::task_arena arena(threads);
    return arena.execute([&] { return pairs_of(build(fragments)); });
  };
  const auto serial = pairs_on(1);
  // Guards against two empty or nearly empty results passing as equal.
  EXPECT_GT(serial.size(), fragments.size());
  // Weights are part of the compared tuples, so they must be identical, not just close.
  EXPECT_EQ(pairs_on(8), serial);
}

// --- discovery ---------------------------------------------------------------

std::vector<std::string> discover(const std::vector<std::string>& changed,
                                  const std::vector<std::string>& candidates, MapCache& cache) {
  return paths_of(GoEdgeBuilder().discover(entries(changed), entries(candidates), std::nullopt, cache));
}

TEST(GoDiscovery, FollowsImportsBothWaysForTwoPasses) {
  // The first pass finds store/s.go because a.go imports it, and the second finds web/w.go because
  // it imports store. late/l.go imports web and would need a third pass.
  MapCache cache({{"a.go", "package api\nimport \"m/store\"\n"},
                  {"store/s.go", "package store\n"},
                  {"web/w.go", "package web\nimport \"m/store\"\n"},
                  {"late/l.go", "package late\nimport \"m/web\"\n"},
                  {"other/o.go", "package other\n"}});
  EXPECT_EQ(discover({"a.go"}, {"web/w.go", "other/o.go", "late/l.go", "store/s.go"}, cache),
            (std::vector<std::string>{"store/s.go", "web/w.go"}));
}

// The found files come in path order, component by component ("pkg" before
// "pkg-x", which bytes would put first), whatever order the candidates had.
TEST(GoDiscovery, FoundFilesComeInPathOrder) {
  // In bytes "-" sorts before "/", so pkg-x/l.go would precede pkg/b.go; compared by component,
  // "pkg" is a prefix of "pkg-x" and comes first.
  MapCache cache({{"pkg/a.go", "package pkg\nimport \"m/lib\"\n"},
                  {"pkg-x/l.go", "package lib\n"},
                  {"z/l.go", "package lib\n"},
                  {"y/u.go", "package user\nimport \"m/pkg\"\n"},
                  {"pkg/b.go", "package pkg\n"}});
  EXPECT_EQ(discover({"pkg/a.go"}, {"z/l.go", "pkg-x/l.go", "y/u.go", "pkg/b.go", "pkg/a.go"}, cache),
            (std::vector<std::string>{"pkg/b.go", "pkg-x/l.go", "y/u.go", "z/l.go"}));
}

TEST(GoDiscovery, PackageNamesMatchWhateverTheirCase) {
  // Both the import "m/Util" and the package clause are lowered before they are compared.
  MapCache cache({{"a.go", "package api\nimport \"m/Util\"\n"}, {"u/x.go", "package util\n"}});
  EXPECT_EQ(discover({"a.go"}, {"u/x.go"}, cache), std::vector<std::string>{"u/x.go"});
}

TEST(GoDiscovery, SameDirectoryCandidatesNeedNoText) {
  // The cache holds the changed file only. pkg/missing.go is chosen by its directory although it
  // has no text, while else/b.go would have needed text to be related and is left out.
  MapCache cache({{"pkg/a.go", "package pkg\n"}});
  EXPECT_EQ(discover({"pkg/a.go"}, {"pkg/missing.go", "pkg/a.go", "pkg/notes.txt", "else/b.go"}, cache),
            std::vector<std::string>{"pkg/missing.go"});
}

// The candidates are asked for at once, then the found ones, which the parse reads next.
TEST(GoDiscovery, TheGoCandidatesAreAskedAheadAtOnce) {
  MapCache cache({{"a.go", "package api\nimport \"m/store\"\n"}, {"store/s.go", "package store\n"}});
  EXPECT_EQ(discover({"a.go"}, {"store/s.go", "notes.md", "a.go", "web/w.go"}, cache),
            std::vector<std::string>{"store/s.go"});
  // The first request leaves out notes.md, which is not Go, and a.go, which is the changed file.
  // It includes web/w.go although the cache has no text for it.
  EXPECT_EQ(cache.read_aheads, (std::vector<std::vector<std::string>>{{"store/s.go", "web/w.go"}, {"store/s.go"}}));
}

// The facts as the import-facts table keeps them are the text's facts.
TEST(GoDiscovery, RecordedFactsAreTheTextsFacts) {
  const std::vector<std::string> texts = {
      "",
      "// only a comment\n",
      "package Api\n",
      "package api\nimport \"m/Store\"\nimport s \"m/store\"\n",
      "package x\nimport (\n\t\"fmt\"\n\t_ \"k8s.io/API/core/v1\"\n\t. \"m/ÜBER\"\n)\n",
      "/* package hidden */ package shown\nimport `raw/Path`\n",
  };
  for (const std::string& text : texts) {
    // The recorded form is a flat list: the package comes first and the imported packages follow.
    // An empty list stands for a text without facts.
    const FileFacts recorded = recorded_facts(text);
    const std::optional<GoFileFacts> rule = facts_of(text);
    ASSERT_EQ(recorded.empty(), !rule) << text;
    if (!rule) continue;
    EXPECT_EQ(recorded.front(), rule->package) << text;
    // Compared as a set, so neither the order of the recorded imports nor a repeat among them
    // matters.
    EXPECT_EQ(Strings(recorded.begin() + 1, recorded.end()), rule->imported_packages) << text;
  }
}

// The numbered passes choose what the plain rule chooses: the changed
// files' directories, then two passes of "imports the other's package"
// over facts_of's sets, on files whose packages and imports overlap in
// every way (case, repeats, no package clause, names no file declares).
TEST(GoDiscovery, NumberedPassesChooseWhatTheRuleChooses) {
  // "Store" and "store" are both listed so that names differing only in case meet during matching.
  const std::vector<std::string> names = {"api", "Store", "store", "web", "util", "late", "cmd", "v1"};
  std::map<std::string, std::string> texts;
  std::vector<std::string> candidates;
  for (int f = 0; f < 120; ++f) {
    const std::string path = "d" + std::to_string(f % 17) + "/f" + std::to_string(f) + ".go";
    // For f = 7 the package is names[35 % 8], "web", and the three imports are names[21 % 8],
    // names[28 % 8] and names[35 % 8]: "late", "util" and "web", so a file may even import its own
    // package.
    std::string text = f % 23 == 0 ? "// no clause\n" : "package " + names[(f * 5) % names.size()] + "\n";
    for (int k = 0; k < f % 4; ++k) text += "import \"m/" + names[(f * 3 + k * 7) % names.size()] + "\"\n";
    if (f % 11 == 0) text += "import \"m/unknown\"\n";
    texts[path] = text;
    candidates.push_back(path);
  }
  auto rule = [&](const std::vector<std::string>& changed) {
    std::set<std::string> chosen;
    std::set<std::string> dirs;
    // Every generated path contains a slash, so cutting at the last one always gives the
    // directory.
    for (const std::string& path : changed) dirs.insert(path.substr(0, path.rfind('/')));
    for (const std::string& path : candidates)
      if (dirs.contains(path.substr(0, path.rfind('/'))) && std::ranges::find(changed, path) == changed.end())
        chosen.insert(path);
    // The frontier starts from the changed files alone. Files chosen for their directory are in
    // the result already but do not lead on to others.
    std::vector<GoFileFacts> frontier;
    for (const std::string& path : changed)
      if (std::optional<GoFileFacts> facts = facts_of(texts[path])) frontier.push_back(*facts);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<GoFileFacts> next;
      for (const std::string& path : candidates) {
        const std::optional<GoFileFacts> facts = facts_of(texts[path]);
        if (!facts || chosen.contains(path) || std::ranges::find(changed, path) != changed.end()) continue;
        const bool related = std::ranges::any_of(frontier, [&](const GoFileFacts& other) {
          // A candidate is related in either direction: the frontier file imports its package, or
          // it imports the frontier file's package.
          return other.imported_packages.contains(facts->package) ||
                 facts->imported_packages.contains(other.package);
        });
        if (!related) continue;
        chosen.insert(path);
        // New finds wait in next, so they cannot pull in further files during the same pass,
        // whatever the order of the candidates.
        next.push_back(*facts);
      }
      frontier = std::move(next);
    }
    return std::vector<std::string>(chosen.begin(), chosen.end());
  };
  // The sets cover the special files: f0 and f23 have no package clause, f22 and f77 import the
  // unknown package, and the third set has two changed files in different directories.
  for (const std::vector<std::string>& changed : std::vector<std::vector<std::string>>{
           {"d0/f0.go"}, {"d1/f1.go"}, {"d3/f3.go", "d9/f77.go"}, {"d5/f22.go"}, {"d6/f23.go"}}) {
    MapCache cache(texts);
    std::vector<std::string> found = discover(changed, candidates, cache);
    // The rule returns its paths in plain string order, so the found ones are sorted the same way
    // and only the choice is compared.
    std::ranges::sort(found);
    EXPECT_EQ(found, rule(changed)) << changed.front();
  }
}

TEST(GoDiscovery, WithoutAChangedGoFileNothingIsRead) {
  MapCache cache({{"x.go", "package x\n"}});
  EXPECT_TRUE(discover({"a.py", "b.rs"}, {"x.go"}, cache).empty());
  // Counting lookups proves more than the empty result does: the candidate's text was never asked
  // for.
  EXPECT_EQ(cache.lookups, 0u);
}

TEST(CandidateFilters, RustPassesChangedFilesThroughJvmAndGoDropThem) {
  std::vector<CandidateEntry> candidates = entries({"a.rs", "x/A.java", "k.kt", "s.scala", "x.go", "y.GO", "z.py"});
  PathKeys changed = path_keys(entries({"a.rs", "x//./A.java", "x.go"}));  // one file, two texts
  // A filter hands out one entry per call to next() and signals its end with an empty optional.
  auto drain = [](CandidateFilter filter) {
    std::vector<std::string> out;
    while (std::optional<CandidateEntry> entry = filter.next()) out.push_back(entry->path);
    return out;
  };
  // The Rust filter takes no changed set, so a.rs comes through although it is among the changed
  // files.
  EXPECT_EQ(drain(rust_lang::candidate_files(candidates)), std::vector<std::string>{"a.rs"});
  // x/A.java is dropped although the changed list writes it as x//./A.java, because the keys
  // compare normalised paths.
  EXPECT_EQ(drain(jvm::candidate_files(candidates, changed)), (std::vector<std::string>{"k.kt", "s.scala"}));
  EXPECT_EQ(drain(go::candidate_files(candidates, changed)), std::vector<std::string>{"y.GO"});
}

}  // namespace
}  // namespace tavolin::edges::semantic::go
