// One small, real-looking file per tree-sitter language through the strategy:
// no crash, every fragment inside the file and made by the common rules, kinds
// only from the walk's words, and the definitions each file is known to hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "parser_test_support.hpp"
#include "identifiers/identifiers.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "parsers/tree_sitter_strategy.hpp"
#include "util/lines.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

// One row of the table: a fixture's file name, the language its path must lead to, and the
// definitions the walk must find. A definition with a symbol, such as "class Item", needs a
// fragment of that kind and name. A bare kind, such as "type", is met by one fragment of that
// kind, named or not.
struct Fixture {
  std::string_view file;
  std::string_view language;
  std::vector<std::string_view> definitions;  // "kind symbol", each present
};

// The table is built on the first call and shared by both tests. Its views point at string
// literals, so they stay valid for the whole run. A language added to LANGUAGE_SPECS needs a row
// here, or EveryRowHasOne fails.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> table = {
      {"sample.py", "python", {"class Item", "function total", "function load"}},
      {"sample.js", "javascript", {"function parseConfig", "variable handlers", "function load", "class Cache", "function get"}},
      {"sample.jsx", "jsx", {"variable Greeting", "function App"}},
      {"sample.ts", "typescript", {"interface User", "type UserId", "enum Role", "class UserService", "function find", "variable roleName"}},
      {"sample.tsx", "tsx", {"interface Props", "function List", "variable Empty"}},
      {"sample.go", "go", {"function New", "function Get", "type"}},
      {"sample.rs", "rust", {"struct Registry", "impl Registry", "function insert", "definition tests"}},
      {"Sample.java", "java", {"class Cart", "function add", "interface Priced"}},
      {"sample.c", "c", {"struct node", "type node_t", "function make", "function sum"}},
      {"sample.cpp", "cpp", {"class Catalog", "function add", "enum Kind", "type Names", "function count"}},
      {"sample.rb", "ruby", {"module Billing", "class Invoice", "function initialize", "function load"}},
      {"sample.cs", "c_sharp", {"record Price", "class Basket", "property Count", "function Add", "enum Size"}},
      {"sample.php", "php", {"interface Renderer", "class HtmlRenderer", "function render", "function make_renderer"}},
      {"sample.scala", "scala", {"interface Priced", "class Item", "class Catalog", "function cheapest"}},
      {"sample.swift", "swift", {"interface Shape", "class Circle", "function describe"}},
      {"sample.kt", "kotlin", {"interface Priced", "class Cart", "property total", "function add", "class Companion", "type Items"}},
      {"sample.sh", "bash", {"function log", "function build"}},
      {"sample.css", "css", {"definition"}},
      {"sample.hs", "haskell", {"class Priced", "enum Cart", "function total"}},
      {"sample.ex", "elixir", {"definition"}},
      {"sample.lua", "lua", {"function clamp"}},
      {"sample.r", "r", {"function"}},
      {"sample.ml", "ocaml", {"type", "module", "variable"}},
      {"sample.erl", "erlang", {"function add", "function total"}},
      {"sample.jl", "julia", {"module Shop", "struct Item", "module Priced", "function"}},
      {"sample.zig", "zig", {"function add", "struct", "enum"}},
      {"sample.clj", "clojure", {"definition"}},
      {"sample.nix", "nix", {"variable", "declaration"}},
      {"sample.groovy", "groovy", {"class Cart", "function add", "function size"}},
      {"sample.m", "objc", {"interface", "class", "function"}},
      {"sample.dart", "dart", {"enum Suit", "function main"}},
      {"sample.graphql", "graphql", {"type", "interface", "enum"}},
      {"sample.prisma", "prisma", {"record", "enum"}},
      {"sample.svelte", "svelte", {"variable name", "function greet"}},
      {"sample.tf", "hcl", {"definition"}},
      {"sample.html", "html", {"definition", "function boot"}},
      {"sample.json", "json", {"definition"}},
      {"sample.yaml", "yaml", {"definition"}},
      {"sample.cmake", "cmake", {"function", "definition"}},
      {"sample.mk", "make", {"definition"}},
  };
  return table;
}

// The kinds a fragment from the walk may have; a kind outside this set, such as Section or
// ClassSignature, fails the walk test. Chunk is allowed too, though no row asks for it.
const std::set<types::FragmentKind> kWalkKinds = {
    types::FragmentKind::Function, types::FragmentKind::Class,    types::FragmentKind::Struct,
    types::FragmentKind::Impl,     types::FragmentKind::Interface, types::FragmentKind::Enum,
    types::FragmentKind::Module,   types::FragmentKind::Type,     types::FragmentKind::Variable,
    types::FragmentKind::Record,   types::FragmentKind::Property, types::FragmentKind::Declaration,
    types::FragmentKind::Definition, types::FragmentKind::Chunk};

// A fragment's content is its lines of the file; an embedded block's first
// line starts after the opening tag, so it may be the end of its host line.
void expect_lines_of_file(const types::Fragment& f, std::span<const std::string_view> lines) {
  // The split keeps the piece after the last newline, so "a\nb\n" gives "a", "b" and "". The check
  // that the content ends in a newline comes before the pop, which thus drops just that empty
  // piece and no text.
  std::vector<std::string_view> own = util::split_at_newlines(f.content_view());
  ASSERT_TRUE(f.content_view().ends_with('\n'));
  own.pop_back();
  // The content may have fewer lines than its range, but not more. This bound also keeps the index
  // below inside the file, given that the caller has already checked start and end against the
  // line count.
  ASSERT_LE(own.size(), f.id.end - f.id.start + 1);
  for (size_t i = 0; i < own.size(); ++i) {
    // Fragment lines count from 1 and the vector from 0: with start 5, the piece at i = 2 is
    // compared with lines[6], the seventh line.
    std::string_view host = lines[f.id.start - 1 + i];
    if (i == 0) {
      EXPECT_TRUE(host.ends_with(own[0])) << testing::describe(f);
    } else {
      EXPECT_EQ(own[i], host) << testing::describe(f);
    }
  }
}

// Goes from the language specs to the fixtures, so a language without a sample file is named in
// the failure. The other direction, that each fixture leads to its own spec, is checked by the
// walk below.
TEST(LanguageFixtures, EveryRowHasOne) {
  std::set<std::string_view> covered;
  for (const Fixture& fixture : fixtures()) covered.insert(fixture.language);
  for (const LanguageSpec& spec : LANGUAGE_SPECS) EXPECT_TRUE(covered.contains(spec.name)) << spec.name;
}

// Takes each fixture from path to spec to fragments, checks each fragment by itself, then looks
// for the expected definitions among all of them. An ASSERT that fails in this body ends the whole
// test, so later fixtures are not tried; an EXPECT lets the loop go on.
TEST(LanguageFixtures, WalkEachThroughTheStrategy) {
  for (const Fixture& fixture : fixtures()) {
    SCOPED_TRACE(fixture.file);
    // The directory is made up. The text is read by the fixture's bare name, while the spec and
    // the fragments get this full path.
    std::string path = "/repo/" + std::string(fixture.file);
    std::string text = testing::read_language_fixture(fixture.file);
    ASSERT_FALSE(text.empty());
    // The spec is checked before the parse, so a file led to the wrong language shows up as that
    // and not as a list of missing definitions.
    const LanguageSpec* spec = spec_for_path(path);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->name, fixture.language);
    TreeSitterStrategy strategy;
    ASSERT_TRUE(strategy.can_parse(path, text));
    std::vector<types::Fragment> found = strategy.parse(make_shared_text(path), text);
    // The pieces are views into text, which must outlive them. A text that ends in a newline gives
    // one more, empty piece, and the upper bound on end below counts it.
    std::vector<std::string_view> lines = util::split_at_newlines(text);
    std::set<std::string> seen;
    for (const types::Fragment& f : found) {
      EXPECT_EQ(f.id.path_view(), path);
      // These three bounds must hold before expect_lines_of_file runs, since it subtracts from
      // start and indexes the lines with the result.
      ASSERT_GE(f.id.start, 1u);
      ASSERT_LE(f.id.start, f.id.end);
      ASSERT_LE(f.id.end, lines.size()) << testing::describe(f);
      EXPECT_TRUE(kWalkKinds.contains(f.kind)) << testing::describe(f);
      // The identifiers must equal those computed afresh from the content with the same argument,
      // so no language may fill them in its own way. The token count must still be zero when parse
      // returns.
      EXPECT_EQ(f.identifiers, identifiers::identifier_set(f.content_view(), 3));
      EXPECT_EQ(f.token_count, 0u);
      expect_lines_of_file(f, lines);
      std::string kind(types::kind_name(f.kind));
      // Each fragment leaves its kind, and with a symbol also the pair: a function named total
      // adds "function" and "function total". That is how both forms in the table are matched.
      seen.insert(kind);
      if (f.symbol) seen.insert(kind + " " + *f.symbol);
    }
    // Fragments beyond the listed ones are no failure, and their order does not matter. Each
    // missing definition is reported on its own.
    for (std::string_view definition : fixture.definitions) EXPECT_TRUE(seen.contains(std::string(definition))) << definition;
  }
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
