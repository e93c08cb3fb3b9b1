// The definition walk and the tree-sitter strategy around it: definition and
// header fragments, body chunks, names, and the chunks of uncovered lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <random>

#include "parser_test_support.hpp"
#include "parsers/walk.hpp"
#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "parsers/tree_sitter_strategy.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

using testing::describe;
using Listing = std::vector<std::string>;


// Parses the text and gives one string per fragment: kind, first and last line counted from 1 with
// both included, then the name if there is one. The order is that of the fragments, so comparing
// listings also checks the order.
Listing listing(std::string_view path, std::string_view text) { return describe(testing::tree_sitter_parse(path, text)); }

// Ends each line with a line feed, the last one too, so the item at index i becomes line i + 1 of
// the text.
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(DefinitionWalk, DecoratedFunctionStartsAtItsDecorator) {
  std::string text = "@app.route(\n    '/x')\ndef handler(request):\n    return request\n";
  EXPECT_EQ(listing("/r/a.py", text), (Listing{"function 1-4 handler"}));
}

TEST(DefinitionWalk, ClassGivesAHeaderThenItsMembers) {
  std::string text = join({"class Shop:", "    '''doc'''", "    x = 1", "", "    def open(self):", "        pass", "",
                           "    @staticmethod", "    def close():", "        def inner():", "            pass", "        return inner"});
  EXPECT_EQ(listing("/r/a.py", text),
            (Listing{"class 1-4 Shop", "function 5-6 open", "function 8-12 close", "function 10-11 inner"}));
  // A class without definitions inside is one fragment.
  EXPECT_EQ(listing("/r/b.py", "class Point:\n    x = 0\n    y = 0\n"), (Listing{"class 1-3 Point"}));
}

// Thirty lines is the longest body left whole. At 31 the function keeps its full fragment and
// chunks of its body are added, here twenty lines and then the remaining ten. The number in
// brackets is the chunk's first line.
TEST(DefinitionWalk, LongBodiesAreChunkedByWholeStatements) {
  std::vector<std::string> thirty = {"def work(a):"};
  for (int i = 1; i <= 29; ++i) thirty.push_back("    x" + std::to_string(i) + " = a + " + std::to_string(i));
  EXPECT_EQ(listing("/r/a.py", join(thirty)), (Listing{"function 1-30 work"}));

  std::vector<std::string> thirty_one = thirty;
  thirty_one.push_back("    return x1");
  EXPECT_EQ(listing("/r/a.py", join(thirty_one)),
            (Listing{"function 1-31 work", "chunk 2-21 work[2]", "chunk 22-31 work[22]"}));

  // A 28-line statement stands alone; the two short ones after it go together.
  std::vector<std::string> big = {"def big():", "    data = ["};
  for (int i = 0; i < 26; ++i) big.push_back("        " + std::to_string(i) + ",");
  big.insert(big.end(), {"    ]", "    one = 1", "    two = 2"});
  EXPECT_EQ(listing("/r/a.py", join(big)), (Listing{"function 1-31 big", "chunk 2-29 big[2]", "chunk 30-31 big[30]"}));
}

// The span of load starts at its export line. An arrow function bound to a const is listed as a
// variable, while one held by an object key is a function named after the key, without its quotes.
TEST(DefinitionWalk, JavaScriptNamesAndSpans) {
  std::string text = join({"export default", "function load(path) {", "  return path;", "}", "const f = () => {",
                           "  return 1;", "};", "const api = {", "  handler: () => 2,", "  'quoted': () => 3,", "};"});
  EXPECT_EQ(listing("/r/a.js", text), (Listing{"function 1-4 load", "variable 5-7 f", "variable 8-11 api",
                                               "function 9-9 handler", "function 10-10 quoted"}));
  // A decorated, exported TypeScript class starts at its decorator.
  EXPECT_EQ(listing("/r/a.ts", "@Component({\n  selector: 'x',\n})\nexport class Box {\n  size = 1;\n}\n"),
            (Listing{"class 1-6 Box"}));
}

// In C the name sits inside nested declarators: a pointer around a function in the first case, an
// array around a parenthesised pointer in the second. Checking just the first and last fragments
// leaves open what is listed between them.
TEST(DefinitionWalk, CDeclaratorsUnwrapToTheName) {
  std::string text = "static struct node *make(int v) {\n  return 0;\n}\nint (*table)[4];\n";
  Listing found = listing("/r/a.c", text);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], "function 1-3 make");
  EXPECT_EQ(found.back(), "declaration 4-4 table");
}

TEST(DefinitionWalk, RustImplHeaderAndModDefinition) {
  std::string text = join({"impl Shop {", "    fn open(&self) {}", "", "    fn close(&self) {}", "}", "mod inner {",
                           "    const N: u8 = 1;", "}"});
  EXPECT_EQ(listing("/r/a.rs", text), (Listing{"impl 1-1 Shop", "function 2-2 open", "function 4-4 close",
                                               "definition 6-8 inner", "definition 7-7 N", "chunk 5-5"}));
}

TEST(DefinitionWalk, ANodeEndingWithItsLineFeedEndsOnThatLine) {
  // The runtime ends a Make rule at the start of the next line.
  EXPECT_EQ(listing("/r/rules.mk", "a: b\n\tcmd\nc: d\n\tcmd2\n"), (Listing{"definition 1-2", "definition 3-4"}));
}

TEST(DefinitionWalk, DefinitionsFirstThenUncoveredChunksInLineOrder) {
  std::string text = join({"import os", "", "def one():", "    return 1", "", "X = one()", "print(X)", "",
                           "def two():", "    return 2", "", "two()"});
  EXPECT_EQ(listing("/r/a.py", text),
            (Listing{"function 3-4 one", "function 9-10 two", "chunk 1-1", "chunk 6-7", "chunk 12-12"}));
}

TEST(UncoveredChunks, LongRunsAreCutNearBlankLines) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 50; ++i) lines.push_back(i == 18 ? "" : "x" + std::to_string(i) + " = " + std::to_string(i));
  EXPECT_EQ(listing("/r/a.py", join(lines)), (Listing{"chunk 1-17", "chunk 19-38", "chunk 39-50"}));

  lines.resize(30);
  lines[17] = "x18 = 18";
  EXPECT_EQ(listing("/r/a.py", join(lines)), (Listing{"chunk 1-30"}));
  lines.push_back("x31 = 31");
  EXPECT_EQ(listing("/r/a.py", join(lines)), (Listing{"chunk 1-20", "chunk 21-31"}));
}

TEST(UncoveredChunks, BlankEdgesAreTrimmed) {
  EXPECT_EQ(listing("/r/a.py", "\n\nx = 1\n\n\ndef f():\n    pass\n\n\n"), (Listing{"function 6-7 f", "chunk 3-3"}));
  EXPECT_TRUE(listing("/r/a.py", "\n   \n\n").empty());
  EXPECT_TRUE(listing("/r/a.py", "").empty());
}

TEST(UncoveredLines, AreTheLinesOfNoSpan) {
  std::vector<std::pair<uint32_t, uint32_t>> spans = {{2, 3}, {3, 5}, {9, 40}};
  EXPECT_EQ(uncovered_lines(10, spans), (std::vector<uint32_t>{1, 6, 7, 8}));
  EXPECT_TRUE(uncovered_lines(0, spans).empty());
}

// The carriage returns stay in the content although the line numbers are the same as without them.
// The one-letter name f is not among the identifiers, and the token count is still zero after
// parsing.
TEST(DefinitionWalk, ContentKeepsTheFileBytes) {
  std::vector<types::Fragment> found = testing::tree_sitter_parse("/r/a.py", "def f():\r\n    return 1\r\n");
  ASSERT_EQ(describe(found), (Listing{"function 1-2 f"}));
  EXPECT_EQ(found[0].content_view(), "def f():\r\n    return 1\r\n");
  EXPECT_EQ(found[0].identifiers, (types::IdentifierSet{"def", "return"}));
  EXPECT_EQ(found[0].token_count, 0u);
}

// The function before the broken one must come out whole, and the statement after it must still be
// covered. What recovery makes of the broken part is left open, since only the two ends are
// compared.
TEST(DefinitionWalk, ATreeWithErrorsIsStillWalked) {
  Listing found = listing("/r/a.py", "def ok():\n    return 1\n\ndef broken(:\n    pass\n\nvalue = ok()\n");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], "function 1-2 ok");
  EXPECT_EQ(found.back(), "chunk 7-7");
}

// Stepping over the barren kinds must find what walking through them finds,
// on sound code and on code whose error recovery nests definitions oddly.
TEST(DefinitionWalk, SteppingOverBarrenKindsChangesNothing) {
  const LanguageSpec* spec = spec_named("python");
  ASSERT_NE(spec, nullptr);
  ASSERT_FALSE(spec->barren_kinds.empty());
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find("python");
  // Runs the walk directly instead of going through listing, so the barren kinds can be chosen per
  // call; an empty list makes the walk enter those nodes as well. The chunks of uncovered lines
  // are not added here.
  auto walk = [&](const std::string& text, std::span<const std::string_view> barren) {
    // The tree has to stay alive until the walk is over, because the root node points into it.
    Tree tree = parse_with_deadline("python", grammar, text);
    WalkContext ctx(make_shared_text("/r/a.py"), text, spec->definition_kinds, false, barren);
    walk_definitions(ctx, ts_tree_root_node(tree.get()), 0);
    return describe(ctx.fragments);
  };
  // Puts definitions in places where a shortcut could lose them: under if, else, except, match and
  // with, after a bracket left open, and next to lambdas and comprehensions that hold none.
  const std::string sample = join(
      {"@decorate(lambda x: [y for y in x], key={'a': (1, 2)})", "class Shop(Base, metaclass=Meta):",
       "    rate: int = 3", "    def open(self, *args, key=lambda: None, **kw) -> 'Shop':",
       "        return call(f(x)[1:2], {k: v for k, v in kw.items()})", "    if DEBUG:",
       "        def debug(self): pass", "    else:", "        try:", "            import extra",
       "        except ImportError as e:", "            async def fallback():", "                await g(e)",
       "match command.split():", "    case [action, *rest] if rest:", "        def handler(): return action",
       "with open(p) as f, lock:", "    class Inner: x = f\"{value!r:>{width}}\"", "value = (", "    1 +",
       "    def broken(:", "        pass", ")", "print(x(", "def after(): return [", "    1, 2]"});
  std::vector<std::string> texts = {sample};
  std::mt19937 rng(7);
  // Each copy gets one to six edits, an inserted bracket, quote or similar character or an erased
  // run of up to eight. At most 48 characters can go, so the text does not become empty and the
  // modulo by its size stays valid.
  for (int i = 0; i < 200; ++i) {
    std::string text = sample;
    for (int edit = 0; edit < 1 + i % 6; ++edit) {
      size_t at = rng() % text.size();
      if (rng() % 2) text.insert(at, 1, "()[]{}:\n\"'@"[rng() % 11]);
      else text.erase(at, 1 + rng() % 8);
    }
    texts.push_back(text);
  }
  // Both walks parse the same text, so any difference comes from the nodes stepped over. The text
  // is printed on failure, since it comes from random edits.
  for (const std::string& text : texts) EXPECT_EQ(walk(text, spec->barren_kinds), walk(text, {})) << text;
}

// Random edits of a sample, which send error recovery through every kind.
std::vector<std::string> edited_copies(const std::string& sample, std::string_view inserts, int count) {
  // The unedited sample comes first, so the sound code is compared too.
  std::vector<std::string> texts = {sample};
  // The numbers are used directly and the seed is fixed, so a given sample and set of inserts give
  // the same copies on each run.
  std::mt19937 rng(11);
  for (int i = 0; i < count; ++i) {
    std::string text = sample;
    for (int edit = 0; edit < 1 + i % 6; ++edit) {
      size_t at = rng() % text.size();
      if (rng() % 2) text.insert(at, 1, inserts[rng() % inserts.size()]);
      else text.erase(at, 1 + rng() % 8);
    }
    texts.push_back(text);
  }
  return texts;
}

// Stepping over Go's gated kinds whose text lacks "func" must find what
// walking through them finds: declarations reached through function
// literals in arguments, composite literals, array lengths, defer and go.
TEST(DefinitionWalk, SteppingOverGatedKindsChangesNothing) {
  const LanguageSpec* spec = spec_named("go");
  ASSERT_NE(spec, nullptr);
  ASSERT_FALSE(spec->gated_kinds.empty());
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find("go");
  // Passes no barren kinds, so the two walks can differ through the gated kinds alone.
  auto walk = [&](const std::string& text, GatedKinds gated) {
    Tree tree = parse_with_deadline("go", grammar, text);
    WalkContext ctx(make_shared_text("/r/a.go"), text, spec->definition_kinds, false, {}, gated);
    walk_definitions(ctx, ts_tree_root_node(tree.get()), 0);
    return describe(ctx.fragments);
  };
  const std::string sample = join(
      {"package shop", "import (", "\t\"fmt\"", "\tx \"a/b\"", ")", "type Box struct {",
       "\tsize [len(func() string { var s = \"q\"; return s }())]int `json:\"size\"`", "\tf func(int) error", "}",
       "func (b *Box) Open(n int) (err error) {", "\tdefer func() {", "\t\tconst limit = 3", "\t\t_ = limit", "\t}()",
       "\tgo run(func() { type local int; var v local; _ = v })", "\tif n > 0 {", "\t\tvar y = []func(){",
       "\t\t\tfunc() { var z = 1; _ = z },", "\t\t}", "\t\t_ = y", "\t}",
       "\tfor i := range map[string]int{\"a\": 1} {", "\t\tswitch i {", "\t\tcase \"a\":", "\t\t\tvar w = i",
       "\t\t\tfmt.Println(w, x.Y)", "\t\t}", "\t}", "\treturn call(n, Box{f: func(k int) error {",
       "\t\tvar inner = k", "\t\treturn fmt.Errorf(\"%d\", inner)", "\t}})", "}", "var top = func() int {",
       "\tvar nested = 2", "\treturn nested", "}()"});
  const std::vector<std::string> texts = edited_copies(sample, "(){}[]\n\"`,;", 200);
  const Listing whole = walk(sample, {});
  EXPECT_NE(std::find(whole.begin(), whole.end(), "declaration 30-30"), whole.end());
  for (const std::string& text : texts)
    EXPECT_EQ(walk(text, {spec->gated_kinds, spec->gate_word}), walk(text, {})) << text;
}

TEST(DefinitionWalk, KotlinDeclarationsThroughTheirNodeOperations) {
  std::string text = join({"interface Shape", "class Box(val w: Int) {", "    constructor() : this(0)",
                           "    var area: Int = 0", "        get() = field", "        set(value) { field = value }",
                           "    fun grow() {", "        val local = 1", "    }", "    companion object", "}"});
  EXPECT_EQ(listing("/r/a.kt", text),
            (Listing{"interface 1-1 Shape", "class 2-2 Box", "function 3-3 Box", "property 4-6 area",
                     "function 7-9 grow", "class 10-10 Companion", "chunk 11-11"}));
}

TEST(DefinitionWalk, NodesBelowTheDepthLimitAreNotVisited) {
  // Every pair of a nested JSON object ends on its own line; pairs sit at even
  // depths, so those down to depth 500 are the first 250.
  const int levels = 600;
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"a\":\n";
  text += "1\n";
  for (int i = 0; i < levels; ++i) text += "}\n";
  std::vector<types::Fragment> found = testing::tree_sitter_parse("/r/deep.json", text);
  size_t pairs = 0;
  // Counted by kind, because the list also holds chunks of lines that no visited pair covers.
  for (const types::Fragment& f : found) pairs += f.kind == types::FragmentKind::Definition;
  EXPECT_EQ(pairs, 250u);
}

// The cases pin down names that could fit several words. method_declaration must give function
// before declaration, class_implementation gives class in spite of its impl, and
// constructor_declaration gives function although the letters of struct are inside it. A name that
// fits nothing falls back to definition.
TEST(KindWords, FirstMatchingRowWins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"method_declaration", "function"},   {"class_declaration", "class"},     {"const_declaration", "declaration"},
      {"impl_item", "impl"},                {"trait_item", "interface"},        {"mod_item", "definition"},
      {"const_item", "definition"},         {"static_item", "definition"},      {"type_item", "definition"},
      {"class_implementation", "class"},    {"struct_specifier", "struct"},     {"enum_item", "enum"},
      {"type_alias_declaration", "type"},   {"variable_declarator", "variable"}, {"let_binding", "variable"},
      {"model_declaration", "record"},      {"property_declaration", "property"}, {"rule_set", "definition"},
      {"block_mapping_pair", "definition"}, {"closure", "function"},            {"list_lit", "definition"},
      {"macro_def", "function"},            {"object_type_definition", "type"}, {"singleton_method", "function"},
      {"inherit", "declaration"},           {"something_else", "definition"},
      {"constructor_declaration", "function"}, {"primary_constructor", "function"},
  };
  // The empty node shows that these words follow from the type name alone.
  for (auto [type, word] : cases) EXPECT_EQ(kind_word_for(type, TSNode{}), word) << type;
  // Fixes the number of rows, so adding or removing one means coming back here, where a case for
  // it belongs.
  EXPECT_EQ(KIND_WORDS.size(), 28u);
}

TEST(DefinitionWalk, ConstructorsAreFunctionsNotContainers) {
  // Seven lines: long enough for a signature if it were taken for a struct.
  std::string java = join({"class Shop {", "  Shop(int a, int b) {", "    this.a = a;", "    this.b = b;",
                           "    this.c = a + b;", "    this.d = a - b;", "    this.e = a * b;", "  }", "}"});
  std::vector<types::Fragment> found = testing::tree_sitter_parse("/r/Shop.java", java);
  bool seen = false;
  for (const types::Fragment& f : found) {
    EXPECT_NE(f.kind, types::FragmentKind::Struct);
    EXPECT_NE(f.kind, types::FragmentKind::StructSignature);
    if (f.id.start == 2) {
      EXPECT_EQ(f.kind, types::FragmentKind::Function);
      EXPECT_EQ(f.id.end, 8u);
      seen = true;
    }
  }
  // Without this the loop would pass even if no fragment started at the constructor.
  EXPECT_TRUE(seen) << ::testing::PrintToString(describe(found));
  std::string csharp = join({"class Shop {", "  public Shop(int a) {", "    A = a;", "    B = a;", "  }", "}"});
  EXPECT_EQ(describe(testing::tree_sitter_parse("/r/Shop.cs", csharp)),
            (Listing{"class 1-1 Shop", "function 2-5 Shop", "chunk 6-6"}));
}

// Lines count from 1 and both ends are included. A carriage return stays as part of its line, and
// blank lines are kept when the range also holds text.
TEST(LineRangeText, JoinsWithAFinalLineFeed) {
  std::vector<std::string_view> lines = {"a", "b\r", "  ", ""};
  EXPECT_EQ(line_range_text(lines, 1, 2), "a\nb\r\n");
  EXPECT_EQ(line_range_text(lines, 2, 4), "b\r\n  \n");
  EXPECT_EQ(line_range_text(lines, 3, 4), std::nullopt);  // blank
  // A start of 0, an end before the start and an end past the last line give no text, the same
  // answer as for a blank range.
  EXPECT_EQ(line_range_text(lines, 0, 1), std::nullopt);
  EXPECT_EQ(line_range_text(lines, 2, 1), std::nullopt);
  EXPECT_EQ(line_range_text(lines, 1, 5), std::nullopt);
}

// A refused definition must leave neither a fragment nor a covered span; a stray span would mark
// its lines as dealt with.
TEST(PushDefinition, BlankLinesGiveNothing) {
  constexpr std::string_view kinds[] = {"function_definition"};
  WalkContext ctx(make_shared_text("/r/a.py"), "x\n   \n\t\ny\n", kinds, false);
  EXPECT_FALSE(push_definition(ctx, 2, 3, "function", "f"));
  EXPECT_TRUE(ctx.fragments.empty());
  EXPECT_TRUE(ctx.covered_spans.empty());
  push_chunk(ctx, 1, 4, "f");
  push_chunk(ctx, 4, 4, std::nullopt);
  ASSERT_EQ(describe(ctx.fragments), (Listing{"chunk 1-4 f[1]", "chunk 4-4"}));
  EXPECT_EQ(ctx.covered_spans, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}, {4, 4}}));
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
