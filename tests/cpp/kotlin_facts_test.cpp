/*
 * Checks what is collected from Kotlin source: declarations with owners and visibility, imports,
 * locals and their scopes, uses with their receivers, literal ranges and suspect lines. Most tests
 * parse a text with tree-sitter and collect from its root node; a few build records by hand to
 * test a single lookup. The cache tests go through `facts_for_source` instead. That cache outlives
 * a single test, so they compare its size before and after a step, or fill it to its bound, and do
 * not assume that it starts empty. Byte offsets count from 0 and lines from 1.
 */
#include <gtest/gtest.h>

#include <random>

#include "facts/kotlin/cache.hpp"
#include "facts/kotlin/facts.hpp"
#include "facts/kotlin/node_ops.hpp"
#include "facts/kotlin/walk.hpp"
#include "languages/registry.hpp"
#include "parser_test_support.hpp"
#include "parsers/parser_service.hpp"
#include "util/text.hpp"

namespace tavolin {
namespace {

using namespace facts::kotlin;

KotlinFacts facts_of(const std::string& text) {
  auto tree =
      parsers::tree_sitter_strategy::parse_with_deadline("kotlin", languages::GRAMMAR_REGISTRY->find("kotlin"), text);
  EXPECT_TRUE(tree);
  // The root node points into the tree, so `tree` has to stay owned until the collection is done.
  return collect_facts(ts_tree_root_node(tree.get()), text);
}

// Gives the first declaration of that name in list order, as a reference into `facts`, so the
// caller must keep `facts` in a variable while using it.
const KotlinDeclaration& declaration(const KotlinFacts& facts, std::string_view name) {
  for (const auto& d : facts.declarations) {
    if (d.name == name) return d;
  }
  ADD_FAILURE() << "no declaration " << name;
  static KotlinDeclaration none;
  return none;
}

// Turns a use into one comparable string: kind, name, then the receiver in angle brackets. The
// call in `a.b.foo(x)` becomes "call foo <a.b>".
std::string describe(const KotlinReference& r) {
  // Indexed by the numeric value of the kind, so the order here must follow the order of the enum.
  static const char* kinds[] = {"call", "value", "type", "callable"};
  std::string out = std::string(kinds[static_cast<int>(r.kind)]) + " " + r.name;
  switch (r.receiver.kind) {
    case KotlinReceiverKind::Name: out += " <" + r.receiver.text + ">"; break;
    case KotlinReceiverKind::This: out += " <this>"; break;
    case KotlinReceiverKind::Path: {
      out += " <";
      // The dot goes before each part but the first: {"a", "b"} gives "a.b".
      for (size_t i = 0; i < r.receiver.path.size(); ++i) out += (i ? "." : "") + r.receiver.path[i];
      out += ">";
      break;
    }
    case KotlinReceiverKind::CallResult: out += " <" + r.receiver.text + "()>"; break;
    case KotlinReceiverKind::Other: out += " <other>"; break;
    case KotlinReceiverKind::None: break;
  }
  return out;
}

// The uses inside the body of `fun t() { ... }`, in position order.
std::vector<std::string> uses_in(const std::string& body) {
  // Statements need a function around them to parse as intended; the wrapper itself adds no use to
  // the list.
  auto facts = facts_of("fun t() {\n" + body + "\n}\n");
  std::vector<std::string> out;
  for (const auto& r : facts.references) out.push_back(describe(r));
  return out;
}

TEST(KotlinFacts, OwnersAndVisibility) {
  auto facts = facts_of(
      "class A {\n  private class B {\n    fun f() {}\n  }\n}\n"
      "class C {\n  override fun g() {}\n}\n"
      "private class P {\n  override fun h() {}\n}\n");
  const auto& f = declaration(facts, "f");
  // Owners run from the outermost class inward.
  EXPECT_EQ(f.owners, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(f.visibility, KotlinVisibility::Unspecified);
  // `f` has no modifier of its own, but the private class B around it limits who can reach it.
  EXPECT_EQ(f.effective_visibility, KotlinVisibility::Private);
  const auto& g = declaration(facts, "g");
  EXPECT_TRUE(g.is_override);
  // In Kotlin an override without a modifier takes the visibility of what it overrides, so it is
  // left unspecified and not called public.
  EXPECT_EQ(g.visibility, KotlinVisibility::Unspecified);
  EXPECT_EQ(g.effective_visibility, KotlinVisibility::Unspecified);
  // An enclosing private class outweighs that: even an override inside it is effectively private.
  EXPECT_EQ(declaration(facts, "h").effective_visibility, KotlinVisibility::Private);
  ASSERT_EQ(facts.types.size(), 4u);
  EXPECT_TRUE(facts.suspect_lines.empty());
}

TEST(KotlinFacts, ParametersReceiverAndSignatures) {
  auto facts = facts_of(
      "fun f(a: Int, b: Int = 1, c: Int = 2) {}\n"
      "fun Foo.bar(): Baz {\n  return Baz()\n}\n"
      "val x: Int = 1\n"
      "val s = repo.load(id)\n"
      "val n = Foo()\n"
      "val q = a.b.c()\n"
      "fun  g(\n    y: Int\n) = y\n");
  const auto& f = declaration(facts, "f");
  EXPECT_EQ(f.param_count, 3u);
  // `b` and `c` have default values, so a call must supply only `a`.
  EXPECT_EQ(f.required_params, 1u);
  const auto& bar = declaration(facts, "bar");
  EXPECT_EQ(bar.receiver, "Foo");  // the type child before the name: the grammar has no receiver field
  EXPECT_EQ(bar.signature, "fun Foo.bar(): Baz");
  const auto& x = declaration(facts, "x");
  // The signature ends before the initializer, while the written type is kept separately as well.
  EXPECT_EQ(x.signature, "val x: Int");
  EXPECT_EQ(x.type_name, "Int");
  // A property has no parameter list, so the counts are absent, which differs from a function with
  // zero parameters.
  EXPECT_FALSE(x.param_count);
  EXPECT_FALSE(x.required_params);
  // An initializer that is a call is kept as function name plus receiver name, for later type
  // inference.
  EXPECT_EQ(declaration(facts, "s").initializer, (KotlinInitCall{"load", "repo"}));
  EXPECT_EQ(declaration(facts, "n").initializer, (KotlinInitCall{"Foo", std::nullopt}));
  // The receiver `a.b` has two parts and the record holds a single receiver name, so nothing is
  // stored.
  EXPECT_FALSE(declaration(facts, "q").initializer);
  // Runs of blanks and line breaks shrink to one space, and the expression body is dropped.
  EXPECT_EQ(declaration(facts, "g").signature, "fun g( y: Int )");
}

TEST(KotlinFacts, AbstractInnerAnnotationsAndPropertyEnds) {
  auto facts = facts_of(
      "interface I {\n fun f()\n fun g() {}\n}\n"
      "abstract class K {\n abstract fun a()\n fun b() = 1\n inner class In\n @Deprecated(\"x\") internal fun c() {}\n}\n"
      "class P {\n  var v: Int = 0\n    get() = field\n    set(value) { field = value }\n  fun after() {}\n}\n");
  // An interface function without a body is abstract even though the keyword is not written.
  EXPECT_TRUE(declaration(facts, "f").is_abstract);
  EXPECT_FALSE(declaration(facts, "g").is_abstract);
  EXPECT_TRUE(declaration(facts, "a").is_abstract);
  // An expression body counts as a body.
  EXPECT_FALSE(declaration(facts, "b").is_abstract);
  EXPECT_TRUE(declaration(facts, "In").is_inner);
  const auto& c = declaration(facts, "c");
  // The annotation and `internal` stand in front of the same function, and each must land in its
  // own field.
  EXPECT_EQ(c.annotations, std::vector<std::string>{"Deprecated"});
  EXPECT_EQ(c.visibility, KotlinVisibility::Internal);
  const auto& v = declaration(facts, "v");
  EXPECT_EQ(v.start_line, 12u);
  EXPECT_EQ(v.end_line, 14u);  // over the getter and setter
  // The property's extended range must stop at its setter and not take in the function that
  // follows.
  EXPECT_EQ(declaration(facts, "after").end_line, 15u);
}

TEST(KotlinFacts, PackageImportsAndClassParameters) {
  auto facts = facts_of(
      "package c.d\n\n"
      "import a.b.Foo as Bar\nimport a.b.*\nimport `fun`.pkg.X\n\n"
      "class A(val x: Int, y: Int) : B(), C\n");
  EXPECT_EQ(facts.package, "c.d");
  ASSERT_EQ(facts.imports.size(), 3u);
  EXPECT_EQ(facts.imports[0].path, "a.b.Foo");
  EXPECT_EQ(facts.imports[0].alias, "Bar");
  EXPECT_FALSE(facts.imports[0].wildcard);
  // The path of a wildcard import leaves out the ".*"; only the flag records it.
  EXPECT_EQ(facts.imports[1].path, "a.b");
  EXPECT_TRUE(facts.imports[1].wildcard);
  // Backticks only quote a name that is a keyword, so they are not part of the path.
  EXPECT_EQ(facts.imports[2].path, "fun.pkg.X");
  EXPECT_EQ(facts.imports[2].line, 5u);
  const auto& x = declaration(facts, "x");
  // `val` in the primary constructor makes the parameter a property of the class. `y` has no
  // `val`, so it must not turn up as a declaration.
  EXPECT_EQ(x.kind, "property");
  EXPECT_EQ(x.owners, std::vector<std::string>{"A"});
  EXPECT_EQ(x.signature, "val x: Int");
  for (const auto& d : facts.declarations) EXPECT_NE(d.name, "y");
  ASSERT_EQ(facts.types.size(), 1u);
  // The superclass is written with a constructor call, `B()`, and the interface without; both are
  // stored as bare names.
  EXPECT_EQ(facts.types[0].supertypes, (std::vector<std::string>{"B", "C"}));
  // No import produces a use.
  for (const auto& r : facts.references) EXPECT_NE(r.name, "Foo");
}

TEST(KotlinFacts, LocalsAndScopes) {
  const std::string text =
      "fun f(x: Int) {\n"
      "  val y: Foo = make()\n"
      "  class Local { fun member() {} }\n"
      "  xs.forEach { a -> a.go { a -> a } }\n"
      "  try { } catch (e: IOException) { }\n"
      "}\n";
  auto facts = facts_of(text);
  std::vector<std::string> names;
  for (const auto& l : facts.locals) names.push_back(l.name);
  // Listed in order of position. Each lambda adds its own `a`, so the name appears twice.
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "Local", "a", "a", "e"}));
  // A local class is a local; its member is a declaration without that owner.
  for (const auto& d : facts.declarations) EXPECT_NE(d.name, "Local");
  // Local is not a declaration, so it cannot serve as an owner either.
  EXPECT_TRUE(declaration(facts, "member").owners.empty());
  EXPECT_TRUE(facts.suspect_lines.empty());

  const uint64_t y_decl = text.find("val y");
  EXPECT_EQ(innermost_scope(facts.locals, "y", y_decl + 3), nullptr);  // not before its declaration ends
  const auto* y = innermost_scope(facts.locals, "y", text.find("xs.forEach"));
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->type_name, "Foo");
  EXPECT_EQ(y->initializer, (KotlinInitCall{"make", std::nullopt}));
  // This text first matches at the inner lambda, since the outer one goes on with "a.go". Both
  // parameters named `a` are in scope there, and the inner must win.
  const auto* inner = innermost_scope(facts.locals, "a", text.find("a -> a }"));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner, &facts.locals[4]);  // the inner lambda's parameter
  const auto* e = innermost_scope(facts.locals, "e", text.find("e: IOException") + 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type_name, "IOException");
  // The last byte is the line end after the closing brace, where the parameter is out of scope.
  EXPECT_EQ(innermost_scope(facts.locals, "x", text.size() - 1), nullptr);
}

TEST(KotlinFacts, LiteralRangesAroundInterpolations) {
  const std::string text = "val s = \"a ${b} c\"\nval t = \"${d}e\" // note\n";
  auto facts = facts_of(text);
  const uint64_t s = text.find('"');
  // The search starts at "val t", so it finds the opening quote of the second string and not a
  // quote of the first.
  const uint64_t t = text.find('"', text.find("val t"));
  // The grammar keeps "${" and "}" outside the interpolated expression.
  ASSERT_EQ(facts.literal_ranges.size(), 5u);
  // Ranges are half-open. In the first string the bytes 0 to 4 are the quote, "a ${", the
  // expression `b` is byte 5, and the rest runs from 6 to 9. Byte 5 stays outside, so it can still
  // count as code.
  EXPECT_EQ(facts.literal_ranges[0], (ByteRange{s, s + 5}));       // "a ${
  EXPECT_EQ(facts.literal_ranges[1], (ByteRange{s + 6, s + 10}));  // } c"
  EXPECT_EQ(facts.literal_ranges[2], (ByteRange{t, t + 3}));       // "${
  EXPECT_EQ(facts.literal_ranges[3], (ByteRange{t + 4, t + 7}));   // }e"
  // Comments go into the same list as strings.
  EXPECT_EQ(facts.literal_ranges[4].first, text.find("// note"));
}

TEST(KotlinUseSites, ReceiversAndKinds) {
  struct Case {
    std::string body;
    std::vector<std::string> uses;
  };
  // Each part of a dotted value is a use of its own, so `a.b.foo(x)` lists a, then b on a, then
  // the call. A qualified type such as `a.b.Foo` gives one use only. In `f(name = value)` the
  // label `name` belongs to the called function and is not a use.
  const std::vector<Case> cases = {
      {"a.b.foo(x)", {"value a", "value b <a>", "call foo <a.b>", "value x"}},
      {"this.x = 1", {"value x <this>"}},
      {"make().run()", {"call make", "call run <make()>"}},
      {"list.map(::parse)", {"value list", "call map <list>", "callable parse"}},
      {"val r = Foo::bar", {"value Foo", "callable bar <Foo>"}},
      {"f(name = value)", {"call f", "value value"}},
      {"f(value)", {"call f", "value value"}},
      {"foo()", {"call foo"}},
      {"val s = \"$name ${user.name}\"", {"value name", "value user", "value name <user>"}},
      {"val v: a.b.Foo = w", {"type Foo <a.b>", "value w"}},
      {"val v: Bar = w", {"type Bar", "value w"}},
  };
  for (const Case& c : cases) EXPECT_EQ(uses_in(c.body), c.uses) << c.body;
}

TEST(KotlinFacts, InnermostDeclarationAndTypeKinds) {
  std::vector<KotlinDeclaration> list(2);
  list[0].name = "bar";
  list[0].start_line = 1;
  list[0].end_line = 50;
  list[0].start_byte = 0;
  list[0].end_byte = 1000;
  list[1].name = "bar";
  list[1].start_line = 10;
  list[1].end_line = 12;
  list[1].start_byte = 100;
  list[1].end_byte = 150;
  EXPECT_EQ(innermost_declaration(list, "bar", 11), &list[1]);
  EXPECT_EQ(innermost_declaration(list, "bar", 20), &list[0]);
  EXPECT_EQ(innermost_declaration(list, "bar", 60), nullptr);
  // Names are compared with case.
  EXPECT_EQ(innermost_declaration(list, "Bar", 11), nullptr);
  for (std::string_view kind : {"class", "interface", "object", "companion", "typealias"}) {
    EXPECT_TRUE(is_type_declaration_kind(kind)) << kind;
  }
  for (std::string_view kind : {"fun", "property", "constructor", "Class"}) {
    EXPECT_FALSE(is_type_declaration_kind(kind)) << kind;
  }
}

TEST(KotlinFacts, DeclarationsSortedOuterFirst) {
  auto facts = facts_of("class A {\n  fun f() {}\n  companion object { fun g() {} }\n}\n");
  std::vector<std::string> names;
  for (const auto& d : facts.declarations) names.push_back(d.name);
  // An enclosing declaration comes before what it holds, and the unnamed companion gets the name
  // "Companion", which also serves as an owner.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "f", "Companion", "g"}));
  EXPECT_EQ(declaration(facts, "g").owners, (std::vector<std::string>{"A", "Companion"}));
}

TEST(KotlinFacts, SuspectLines) {
  // A syntax error is listed; a header in a comment or a string is not.
  auto broken = facts_of("fun f() {\n  val x = (\n}\n");
  EXPECT_FALSE(broken.suspect_lines.empty());
  auto quiet = facts_of("/*\nclass Hidden\n*/\nval s = \"\"\"\nclass Quoted\n\"\"\"\nclass Real\n");
  EXPECT_TRUE(quiet.suspect_lines.empty());
  // A header the tree did not record as a type is suspect.
  KotlinFacts facts;
  // The facts are empty, so the header has no recorded type behind it. Neither the indent nor the
  // `data` modifier may hide it.
  EXPECT_EQ(unparsed_type_lines(facts, "val a = 1\n  data class Ghost(val x: Int)\n"), std::vector<uint32_t>{2});
  // A local class is recorded among the locals, not the types, and that is enough to account for
  // the header.
  facts.locals.push_back({"Ghost", std::nullopt, std::nullopt, 0, 0, 10});
  EXPECT_TRUE(unparsed_type_lines(facts, "val a = 1\n  data class Ghost(val x: Int)\n").empty());
}

TEST(KotlinFacts, RealisticFixtureHasNoSuspectLines) {
  auto facts = facts_of(testing::read_language_fixture("sample.kt"));
  // Without this check, facts that came out empty could pass the next line for the wrong reason.
  EXPECT_FALSE(facts.declarations.empty());
  EXPECT_TRUE(facts.suspect_lines.empty());
}

TEST(KotlinFactsCache, SharedRecordsAndTheWholeFlush) {
  const std::string text = "class Cached { fun f() {} }\n";
  auto first = facts_for_source(text);
  ASSERT_TRUE(first);
  // Compares pointers: the second lookup must hand back the very same record, not an equal one.
  EXPECT_EQ(facts_for_source(text), first);
  auto empty = facts_for_source("");
  // An empty text still has facts, only with nothing in them; a null result would mean that none
  // could be built.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->package);
  EXPECT_TRUE(empty->declarations.empty());
  EXPECT_TRUE(empty->references.empty());
  // Fill the cache to its bound with trees built here; the next insertion empties it first.
  while (facts_cache_size() < kFactsCacheEntries) facts_for_source("val v" + std::to_string(facts_cache_size()) + " = 1\n");
  // A hit inserts nothing, so a full cache survives it.
  EXPECT_EQ(facts_for_source(text), first);  // still cached
  facts_for_source("val one_more = 1\n");
  // The flush drops all entries at once, so only the text just inserted is left.
  EXPECT_EQ(facts_cache_size(), 1u);
  auto rebuilt = facts_for_source(text);
  // `first` is still held here, so its record stays alive after the flush and its address cannot
  // be reused; different pointers do mean a new build.
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(rebuilt->declarations.size(), first->declarations.size());
}

TEST(KotlinFacts, TheParserStrategyFillsTheCache) {
  const std::string text = "class ViaStrategy { fun go() {} }\n";
  testing::tree_sitter_parse("x/ViaStrategy.kt", text);
  // Taken after the strategy has parsed the text. If the lookup below had to build its own facts,
  // the size would change.
  const size_t before = facts_cache_size();
  auto facts = facts_for_source(text);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts_cache_size(), before);  // a hit, not a new build
}

TEST(KotlinFacts, RandomBytesNeverCrashTheWalk) {
  // The fixed seed makes each run try the same texts, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet = "class fun val var object interface {}()<>:.,=\"$`@\n abcXYZ?!*";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 400);
    for (int i = 0; i < length; ++i) {
      // About one character in eight is an arbitrary byte, so the text may hold invalid UTF-8 or a
      // zero byte. The others are single characters from the alphabet, rich in Kotlin's brackets
      // and quotes.
      text += rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    auto facts = facts_for_source(text);
    // A text may give no facts at all; what matters is that nothing crashes and that any suspect
    // lines come in order.
    if (facts) {
      EXPECT_TRUE(std::is_sorted(facts->suspect_lines.begin(), facts->suspect_lines.end()));
    }
  }
}

// Every "\n" of `text` made "\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Expects text with plain line ends: an existing "\r\n" would become "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A CRLF text's facts come from its LF text's, which the parse stage left
// (it parses the LF text): every offset as a parse of the CRLF text gives it.
TEST(KotlinFactsCache, ACrlfTextTakesItsLfTextsFacts) {
  const std::string lf =
      "package crlf.cases // a comment that closes the line\n\n/* a block\n   comment */\nimport a.b.C\n\n"
      "class Shelf(val size: Int) : Base() {\n  val label = \"\"\"two\nlines\"\"\" // after a string\n"
      "  fun fill(items: List<Int>): Int {\n    val total = items.sumOf { it * size } // the sum\n"
      "    return total\n  }\n  fun short() = size // closes the function\n}\n\n"
      "fun String.tag() =\n  this + \"!\"\n";
  const std::vector<std::string> texts = {
      with_crlf(lf),
      // Mixed line ends, and a "\r" that ends no line.
      "class Mixed {\r\n  fun a() = 1 // one\n  fun b() = \"x\\ry\" \r// two\r\n}\r\n",
      // A "\r" before a line end's own "\r".
      "class Twice {\r\r\n  fun a() = 1 // one\r\r\n  val b = \"s\" // two\r\n}\r\r\n",
  };
  for (const std::string& crlf : texts) {
    SCOPED_TRACE(crlf);
    // The yardstick: facts from a direct parse of the CRLF text, with its own offsets.
    const KotlinFacts parsed = facts_of(crlf);
    const std::string lf_text = util::lf_line_ends(crlf);
    // The facts of the LF text must be in the cache before the CRLF text is asked for, as the
    // parse stage would leave them.
    ASSERT_TRUE(facts_for_source(lf_text));
    const size_t before = facts_cache_size();
    SharedKotlinFacts moved = facts_for_source(crlf);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(*moved == parsed);
    // The CRLF text gets an entry of its own next to the LF one.
    EXPECT_EQ(facts_cache_size(), before + 1);
  }
  // Taken from the LF text's facts, not from a parse of its own.
  const std::string planted_lf = "class Planted\n";
  KotlinFacts planted = facts_of(planted_lf);
  // The source has no package line, so this value cannot come from any parse. If it shows up for
  // the CRLF text, it was taken from the planted record.
  planted.package = "planted";
  remember_facts(planted_lf, std::make_shared<const KotlinFacts>(planted));
  EXPECT_EQ(facts_for_source(with_crlf(planted_lf))->package, std::optional<std::string>("planted"));
}

}  // namespace
}  // namespace tavolin
