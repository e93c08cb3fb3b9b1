/*
 * Checks the text readers that find JVM imports, types, packages, calls and member accesses, and
 * the helpers that turn declared names into links between files. Most tests feed a short source
 * text to one reader and compare the exact result, often from a table of cases. Scala has two
 * routes: the syntax tree answers for a text that parses, and line readers take over when it does
 * not, which the tests force by appending an unparsable line. Other tests hold the quick checks
 * made before a Java call scan against the masking they stand in for, and pin the size limit of
 * the per-thread cache of Scala facts.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edge_test_support.hpp"
#include "edges/semantic/jvm_patterns.hpp"
#include "parsers/parse_health.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::jvm {
namespace {

using Texts = Names;

// A text the Scala grammar cannot parse, so only the line readers apply.
std::string broken(const std::string& text) { return text + "\nval = = =\n"; }

// The path is fixed so that each text is masked as Java. The result can be null, so the table test
// asserts it before dereferencing.
SharedText tree_sitter_strategy_masked(std::string_view text) {
  return parsers::tree_sitter_strategy::masked_source("Box.java", text);
}

// Extensions match in any letter case. A name that is nothing but an extension, or that has no dot
// before it, belongs to no language.
TEST(JvmPatterns, LanguageTestsAndBuiltinTypes) {
  EXPECT_TRUE(is_java_file("a/Main.JAVA"));
  EXPECT_TRUE(is_kotlin_file("Util.KT"));
  EXPECT_TRUE(is_kotlin_file("build.gradle.kts"));
  EXPECT_TRUE(is_scala_file("x.sc"));
  EXPECT_FALSE(is_java_file(".java"));
  EXPECT_FALSE(is_scala_file("scala"));
  // The exact size makes any added or dropped builtin show up here. Lookups keep letter case, so
  // "string" is not taken for String.
  EXPECT_EQ(JVM_BUILTIN_TYPES->size(), 65u);
  EXPECT_TRUE(JVM_BUILTIN_TYPES->contains("Sequence"));
  EXPECT_FALSE(JVM_BUILTIN_TYPES->contains("string"));
}

// The same import reads differently by file extension. Java static imports and Groovy files give
// nothing; Java and Kotlin keep the ".*" of a wildcard, while Scala's "a.b._" gives the bare
// "a.b". Kotlin's "a.B.c" is cut back to the type a.B, and a Scala rename such as "D => E" counts
// under D, the name its declaration carries.
TEST(JvmPatterns, Imports) {
  struct Case {
    const char* text;
    const char* path;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {"import java.util.List;\n", "A.java", {"java.util.List"}},
      {"import java.util.*;\n", "A.java", {"java.util.*"}},
      {"import static org.junit.Assert.assertEquals;\n", "A.java", {}},
      {"import static shop.model.Util.*;\n", "A.java", {}},
      {"import com.x.y.z ;\n", "A.java", {"com.x.y.z"}},
      {"import a.b.C as D\n", "A.kt", {"a.b.C"}},
      {"import a.B.c\n", "A.kt", {"a.B"}},
      {"import a.b.*\n", "A.kt", {"a.b.*"}},
      {"import a.b.C\n", "A.groovy", {}},
      {"import a.b.{C, D => E}\n", "A.scala", {"a.b.C", "a.b.D"}},
      {"import a.b._\n", "A.scala", {"a.b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_imports(c.text, c.path), c.expected) << c.text << " in " << c.path;
}

TEST(JvmPatterns, TypeDefinitionsAndNames) {
  // Nested types and annotation types count just like top-level ones.
  EXPECT_EQ(extract_type_definitions("public final class Widget {\n  enum Kind {}\n@interface Tag {}\n", "W.java"),
            (Texts{"Widget", "Kind", "Tag"}));
  EXPECT_EQ(extract_type_definitions("data class Point(val x: Int)\nobject Registry\n", "P.kt"),
            (Texts{"Point", "Registry"}));
  EXPECT_EQ(extract_type_definitions("sealed trait Shape {}\ncase class Circle()\n", "S.scala"), (Texts{"Shape", "Circle"}));
  // Modifier words run across line ends: the later declaration takes the match.
  EXPECT_EQ(extract_type_definitions("sealed trait Shape\ncase class Circle()\n", "S.scala"), Texts{"Circle"});
  // Groovy files give no type definitions, even for a declaration that is also valid Java.
  EXPECT_EQ(extract_type_definitions("class Widget {}\n", "W.groovy"), Texts{});
  // One capital letter is enough, so X counts, also after a dot; val, w and make do not.
  EXPECT_EQ(extract_capitalized_names("val w: Widget = make(Gadget.X)"), (Texts{"Widget", "Gadget", "X"}));
}

TEST(JvmPatterns, Packages) {
  EXPECT_EQ(extract_package("package shop.model;\n", "W.java"), "shop.model");
  // The package stops before the first capitalised segment, so "shop.Model" reads as "shop". A
  // text with no clause gives no value rather than an empty string.
  EXPECT_EQ(extract_package("package shop.Model\n", "W.kt"), "shop");
  EXPECT_EQ(extract_package("package g.h\n", "W.groovy"), "g.h");
  EXPECT_EQ(extract_package("class A\n", "W.java"), std::nullopt);
  // Without a clean tree: the clauses chain until one is directly followed by "{".
  EXPECT_EQ(extract_package(broken("package object util\npackage a\n"), "p.scala"), "a");
  // "c{" with no blank closes the chain after adding c, so d is left out. In the next case the
  // blank in "c {" keeps the chain open and d is added, giving a.b.c.d.
  EXPECT_EQ(extract_package(broken("package a.b\npackage c{\npackage d\n"), "p.scala"), "a.b.c");
  EXPECT_EQ(extract_package(broken("package a.b\npackage c {\npackage d\n"), "p.scala"), "a.b.c.d");
  EXPECT_EQ(extract_package(broken("object A\n"), "p.scala"), std::nullopt);
}

// A qualified member is a capitalised name, a dot and a member that is not being called.
// "R.id.main" gives only R and id, because the lower-case id cannot start a pair of its own.
// System.out gives nothing, though it has the same shape as R.id.
TEST(JvmPatterns, QualifiedMembersAndCalls) {
  auto pairs = [](std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    base::CapturePairs it = base::capture_pair(*QUALIFIED_MEMBER_PATTERN, text);
    while (auto p = it.next()) out.push_back(*p);
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(pairs("Math.PI"), (Pairs{{"Math", "PI"}}));
  EXPECT_EQ(pairs("R.id.main"), (Pairs{{"R", "id"}}));
  EXPECT_EQ(pairs("Foo.bar()"), Pairs{});
  EXPECT_EQ(pairs("System.out"), Pairs{});

  // Only unqualified calls count, so a dot or a "$" before the name rules it out. The two-letter
  // go gives nothing, while three-letter names do.
  EXPECT_EQ(base::capture_set(*CALL_PATTERN, "x.foo(1)"), Texts{});
  EXPECT_EQ(base::capture_set(*CALL_PATTERN, "foo(1)"), Texts{"foo"});
  EXPECT_EQ(base::capture_set(*CALL_PATTERN, " bar(2)"), Texts{"bar"});
  EXPECT_EQ(base::capture_set(*CALL_PATTERN, "go(3) $run(4)"), Texts{});
  // A blank may stand between the dot and the member.
  EXPECT_EQ(base::capture_set(*MEMBER_ACCESS_PATTERN, "order. total() + a.id"), Texts{"total"});
}

TEST(JvmPatterns, Indent) {
  // Blank lines and the annotation line, indented by 2, are passed over, so the answer is the 4 of
  // the val line. A tab counts as one character, and a text with no code line gives 0.
  EXPECT_EQ(first_code_line_indent("\n\n  @Inject\n    val x = 1\n"), 4u);
  EXPECT_EQ(first_code_line_indent("\n \n"), 0u);
  EXPECT_EQ(first_code_line_indent("\tclass A"), 1u);
}

TEST(JvmLinkContext, LinkTypeNameCapsAndRecords) {
  types::Fragment source = testing::fragment("/r/Use.java", 1, 2);
  // Eight declaring files is the widest spread that still links; nine is the first that links
  // nothing.
  for (size_t files : {8u, 9u}) {
    std::vector<types::Fragment> declarers;
    TypeDeclarations declarations;
    DeclaringFiles declaring_files;
    for (size_t i = 0; i < files; ++i) declarers.push_back(testing::fragment("/r/W" + std::to_string(i) + ".java", 1, 2));
    for (const types::Fragment& f : declarers) {
      declarations["widget"].push_back(f.id);
      declaring_files["widget"].insert(f.id.path_view());
    }
    EdgeMap map;
    JvmLinkContext context;
    // The true marks the name as coming from an import, so the link is recorded in import_links
    // and not in reference_links.
    link_type_name(map, context, source.id, "widget", true, declarations, declaring_files, 0.75, 0.4);
    // Eight declarers with a forward and a reverse edge each make 16. Above the limit the name
    // leaves neither edges nor a record, so it cannot make files related later.
    EXPECT_EQ(map.size(), files == 8 ? 16u : 0u) << files;
    // The record is keyed by the source file, so its size is 1 however many targets that file has.
    EXPECT_EQ(context.import_links.size(), files == 8 ? 1u : 0u) << files;
    EXPECT_TRUE(context.reference_links.empty());
  }
  // The source is the only declarer of the name here, and a fragment naming its own type must give
  // no edge and no record.
  TypeDeclarations own{{"use", {source.id}}};
  DeclaringFiles own_files{{"use", {source.id.path_view()}}};
  EdgeMap map;
  JvmLinkContext context;
  link_type_name(map, context, source.id, "use", false, own, own_files, 0.6, 0.4);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(context.reference_links.empty());
}

// Any one of four ties is enough: an import link, a reference link, a wildcard import of the
// target's package, or an inheritance pair. For d the wildcard needs both halves: a imports
// shop.model.* and d is recorded in shop.model, while e sits in shop.other.
TEST(JvmLinkContext, RelatedFiles) {
  JvmLinkContext context;
  context.import_links["a"].insert("b");
  context.reference_links["a"].insert("c");
  context.wildcard_packages["a"].insert("shop.model");
  context.package_of["d"] = "shop.model";
  context.package_of["e"] = "shop.other";
  context.inheritance_pairs.emplace("a", "f");
  for (const char* target : {"b", "c", "d", "f"}) EXPECT_TRUE(is_related_file(context, "a", target)) << target;
  for (const char* target : {"e", "g"}) EXPECT_FALSE(is_related_file(context, "a", target)) << target;
  // The relation has a direction: a imports b, which does not relate b to a.
  EXPECT_FALSE(is_related_file(context, "b", "a"));
}

TEST(ScalaFacts, ImportsFromTheTree) {
  struct Case {
    const char* text;
    ScalaImport expected;
  };
  // A wildcard sets the flag and adds no selector, so "{C, D => E, _}" gives the selectors C and D
  // with the flag true.
  const std::vector<Case> cases = {
      {"import a.b.C\n", {"a.b", {"C"}, false}},
      {"import a.b._\n", {"a.b", {}, true}},
      {"import a.b.{C, D => E, _}\n", {"a.b", {"C", "D"}, true}},
      {"import a.b.C as D\n", {"a.b", {"C"}, false}},
  };
  for (const Case& c : cases) {
    std::optional<ScalaFacts> facts = scala_facts(c.text);
    ASSERT_TRUE(facts) << c.text;
    EXPECT_EQ(facts->imports, std::vector<ScalaImport>{c.expected}) << c.text;
  }
}

TEST(ScalaFacts, PackagesAndSupertypes) {
  std::optional<ScalaFacts> facts = scala_facts("package a.b\npackage c\nclass X extends base.Shape[Int] with Named\n");
  ASSERT_TRUE(facts);
  // Successive clauses join, a.b and then c. A supertype loses its qualifier and type arguments,
  // so "base.Shape[Int]" is kept as Shape.
  EXPECT_EQ(facts->package, "a.b.c");
  EXPECT_EQ(facts->supertypes, (Texts{"Shape", "Named"}));
  // The braces close package a, so the later clause for b is not joined to it and the answer stays
  // "a".
  facts = scala_facts("package a {\n  class Y extends Z\n}\npackage b\n");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->package, "a");
  EXPECT_EQ(facts->supertypes, Texts{"Z"});
  facts = scala_facts("object O\n");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->package, std::nullopt);
}

// One syntax error anywhere voids the facts for the whole text, but scala_imports still answers by
// reading lines.
TEST(ScalaFacts, AnyErrorGivesNoFactsAndTheLineReader) {
  std::string text = broken("import a.b.C\n");
  EXPECT_FALSE(scala_facts(text));
  EXPECT_EQ(scala_imports(text), (std::vector<ScalaImport>{{"a.b", {"C"}, false}}));
}

TEST(ScalaFacts, LineReader) {
  struct Case {
    std::string text;
    std::vector<ScalaImport> expected;
  };
  // A trailing comment is ignored, and "*" and "given" both mean a wildcard. A path ending in a
  // dot or in a backquoted name gives nothing, yet a backquoted selector inside braces counts
  // without its quotes. The dotted selector "f.g" is dropped while its neighbours stay. A new
  // import line ends a brace left open, keeping the selectors read so far.
  const std::vector<Case> cases = {
      {"import x.y.Z // note", {{"x.y", {"Z"}, false}}},
      {"import a.b.*", {{"a.b", {}, true}}},
      {"import a.b.given", {{"a.b", {}, true}}},
      {"import a.b.c.", {}},
      {"import a.b.`type`", {}},
      {"import a.b.{`type`, C}", {{"a.b", {"type", "C"}, false}}},
      {"import a.b.{\nC, D}", {{"a.b", {"C", "D"}, false}}},
      {"import a.b.{C => D, E as F, f.g}", {{"a.b", {"C", "E"}, false}}},
      {"import a.B, c.d.E", {{"a", {"B"}, false}, {"c.d", {"E"}, false}}},
      {"import a.{\nB,\nimport c.D", {{"a", {"B"}, false}, {"c", {"D"}, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scala_imports(broken(c.text)), c.expected) << c.text;

  // The limit keeps an unclosed brace from swallowing the rest of a file. Of the 40 lines C0 to
  // C39, the first 32 are joined, so C31 is the last selector.
  std::string unclosed = "import a.{B";
  for (int i = 0; i < 40; ++i) unclosed += "\n, C" + std::to_string(i);
  std::vector<ScalaImport> imports = scala_imports(broken(unclosed));
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].selectors.size(), 33u);  // B and the 32 lines joined to it
  EXPECT_EQ(imports[0].selectors.back(), "C31");

  // Cutting at "=>" leaves the blank before it, so a caller that needs the bare name must trim;
  // cutting at " as " leaves none.
  EXPECT_EQ(selector_original_name("C => D"), "C ");
  EXPECT_EQ(selector_original_name("E as F"), "E");
  EXPECT_EQ(selector_original_name("G"), "G");
}

// The call scan's two skips against the masking parse they skip: every name
// the masked text calls passes may_call_in_java, and a text that
// masks_nothing_in_java passes masks back as it is. The table holds the
// comments, strings, text blocks and interpolations that masking blanks
// between, around and inside calls, and broken texts.
TEST(JvmPatterns, JavaCallShapesCoverTheMaskedCalls) {
  // The names are in lower case because both the captured calls and the text given to
  // may_call_in_java are lower-cased before the lookup.
  const std::unordered_set<std::string_view> names = {"computetotal", "run"};
  // The flag is what may_call_in_java must answer, not whether a real call exists: rows with the
  // call only in a comment or a string are true as well, since that check sees the raw text.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"void f() { computeTotal(); }\n", true},
      {"void f() { COMPUTETOTAL (1); }\n", true},
      {"void f() { computeTotal /* why */ (); }\n", true},
      {"void f() { computeTotal// why\n  (); }\n", true},
      {"void f() { /* a */computeTotal(); }\n", true},
      {"void f() { s = \"x\"+computeTotal(); }\n", true},
      {"void f() { s = STR.\"\\{computeTotal()}\"; }\n", true},
      {"void f() { s = \"\"\"\n  computeTotal()\n  \"\"\"; }\n", true},
      {"void f() { x.prerun(); a$run(); }\n", true},
      {"void f() { \"unclosed computeTotal(\n", true},
      {"void f() { /* unclosed computeTotal(\n", true},
      {"void f() { computeTotal \"s\" (); }\n", true},
      {"void f() { ) computeTotal ( ( }\n", true},
      {"void f() { // computeTotal()\n}\n", true},
      {"void f() { int computeTotal = 1; total = computeTotal; }\n", false},
      {"void f() { computeTotals(); computeTotal.x(); running(); }\n", false},
      {"void f() { computeTotal[0] = runner; }\n", false},
  };
  for (const auto& [text, shaped] : cases) {
    SharedText masked = tree_sitter_strategy_masked(text);
    ASSERT_TRUE(masked) << text;
    bool called = false;
    CALL_PATTERN->for_each_match(*masked, [&](const util::RegexMatch& m) {
      called = called || names.contains(util::ascii_lower(*m.group(*masked, 1)));
    });
    const bool passes = may_call_in_java(util::ascii_lower(text), names);
    EXPECT_EQ(passes, shaped) << text;
    // The rule runs one way. The quick check may let through a text without a real call, which
    // costs a scan, but refusing one with a call would lose an edge.
    if (called) EXPECT_TRUE(passes) << text;
    if (masks_nothing_in_java(text)) EXPECT_EQ(*masked, text);
  }
  for (const std::string text : {"void f() { computeTotal(); }\n", "int a = b * c;\n", "x = y / 2;\n", "s = \"\";\n"})
    if (masks_nothing_in_java(text)) EXPECT_EQ(*tree_sitter_strategy_masked(text), text) << text;
  // These pin both answers, since the conditional checks above would pass unnoticed if
  // masks_nothing_in_java refused every text. A lone division or an empty string literal is
  // already enough to refuse.
  EXPECT_TRUE(masks_nothing_in_java("void f() { computeTotal(); }\n"));
  EXPECT_FALSE(masks_nothing_in_java("x = y / 2;\n"));
  EXPECT_FALSE(masks_nothing_in_java("s = \"\";\n"));
}

TEST(ScalaFacts, ThePerThreadCacheEmptiesWholeAbove4096Entries) {
  // A new thread starts with an empty cache of its own, so entries left by other tests cannot
  // disturb the counts.
  std::thread([] {
    EXPECT_EQ(scala_facts_cache_size(), 0u);
    for (int i = 0; i < 4096; ++i) scala_facts("object A" + std::to_string(i) + "\n");
    EXPECT_EQ(scala_facts_cache_size(), 4096u);
    scala_facts("object A0\n");  // cached, and the cache is not above the cap
    EXPECT_EQ(scala_facts_cache_size(), 4096u);
    // At exactly 4096 entries the cache is not yet above the limit, so this one is added and makes
    // 4097. The next call finds it above the limit and empties it before looking up, so even the
    // cached A0 is parsed again and is then alone.
    scala_facts("object B\n");
    EXPECT_EQ(scala_facts_cache_size(), 4097u);
    std::optional<ScalaFacts> again = scala_facts("object A0\n");  // emptied first, then parsed again
    EXPECT_TRUE(again);
    EXPECT_EQ(scala_facts_cache_size(), 1u);
  }).join();
}

}  // namespace
}  // namespace tavolin::edges::semantic::jvm
