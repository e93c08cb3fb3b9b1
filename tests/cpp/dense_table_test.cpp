// Full parse-table rows: every lookup answers as the grammar's own table does,
// so parses give the same trees, broken text included; grammars of another
// layout or with too large a table get no copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "languages/registry.hpp"
#include "parsers/dense_table.h"
#include "parsers/parser_service.hpp"

namespace {

using namespace tavolin;

// 1 << 20 is 1,048,576 bytes. The copy of the Go grammar has to fit under this limit, since two
// tests below rest on dense_copy giving one for it.
constexpr size_t kCap = size_t{1} << 20;

// A value-returning function can't use ASSERT, so a missing grammar is reported here and null
// still goes back to the caller.
const TSLanguage* grammar(std::string_view language) {
  const TSLanguage* found = languages::GRAMMAR_REGISTRY->find(language);
  EXPECT_NE(found, nullptr) << language;
  return found;
}

// Parses without an old tree and prints the result as an S-expression. That text shows ERROR and
// MISSING nodes, so comparing two of them covers error recovery too, but it holds no byte
// positions. ts_node_string allocates with malloc, hence the free.
std::string tree_text(const TSLanguage* language, std::string_view text) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, language);
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  char* printed = ts_node_string(ts_tree_root_node(tree));
  std::string out(printed);
  std::free(printed);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return out;
}

// Copies live for the process, as the parser service's do; holding them here
// keeps them reachable for the leak checker.
const TSLanguage* dense_copy(const TSLanguage* grammar, size_t max_table_bytes) {
  // The vector is itself never deleted, so no static destructor drops the pointers before the leak
  // check at exit.
  static auto* held = new std::vector<const TSLanguage*>();
  const TSLanguage* copy = tav_dense_language(grammar, max_table_bytes);
  if (copy != nullptr) held->push_back(copy);
  return copy;
}

// The symbols a state has an entry for, each with its successor state.
std::vector<std::pair<TSSymbol, TSStateId>> entries_of(const TSLanguage* language, TSStateId state) {
  std::vector<std::pair<TSSymbol, TSStateId>> out;
  TSLookaheadIterator* lookaheads = ts_lookahead_iterator_new(language, state);
  while (ts_lookahead_iterator_next(lookaheads)) {
    const TSSymbol symbol = ts_lookahead_iterator_current_symbol(lookaheads);
    out.emplace_back(symbol, ts_language_next_state(language, state, symbol));
  }
  ts_lookahead_iterator_delete(lookaheads);
  // The order in which the iterator yields symbols depends on the table's layout, so both lists
  // are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DenseTable, EveryStateHasTheEntriesOfTheGrammarsOwnTable) {
  size_t copied = 0;
  for (const auto& entry : languages::GRAMMAR_REGISTRY->entries()) {
    const TSLanguage* copy = dense_copy(entry.grammar, kCap);
    // A grammar that gets no copy is skipped, which is why the count is checked at the end: with
    // every grammar skipped, the loop would prove nothing.
    if (copy == nullptr) continue;
    ++copied;
    const uint32_t states = ts_language_state_count(entry.grammar);
    ASSERT_EQ(ts_language_state_count(copy), states);
    for (TSStateId state = 0; state < states; ++state)
      ASSERT_EQ(entries_of(copy, state), entries_of(entry.grammar, state)) << entry.language << " state " << state;
  }
  EXPECT_GT(copied, 0u);
}

TEST(DenseTable, GoTreesAreTheGrammarsOwnTrees) {
  const TSLanguage* go = grammar("go");
  const TSLanguage* copy = dense_copy(go, kCap);
  ASSERT_NE(copy, nullptr);
  // The second and fourth texts are broken, the last with bytes that are not UTF-8, so recovery
  // must also choose alike on both tables.
  const std::string_view texts[] = {
      "package main\n\nimport \"fmt\"\n\ntype T struct{ a, b int }\n\nfunc (t *T) Sum() int { return t.a + t.b }\n\n"
      "func main() {\n\tfor i := range 3 {\n\t\tfmt.Println(i, map[string]int{\"x\": i})\n\t}\n}\n",
      "package p\n\nfunc broken( {\n\tx := [}\n\tif y { return\n}\n\nvar z = 1 +\n",
      "package p\n\nfunc f[T any, U ~int | ~string](t T, u ...U) (r T, err error) { defer func() { recover() }(); "
      "select { case <-ch: default: }; goto end\nend:\n\treturn }\n",
      "\xff\xfe package \x01 func \"unterminated\n`raw",
  };
  for (std::string_view text : texts) EXPECT_EQ(tree_text(copy, text), tree_text(go, text)) << text;
}

TEST(DenseTable, OtherLayoutsAndLargeTablesGetNoCopy) {
  const TSLanguage* go = grammar("go");
  const TSLanguage* json = grammar("json");
  // If the JSON grammar had ABI 15, a null answer would say nothing about the layout rule.
  ASSERT_NE(ts_language_abi_version(json), 15u);
  EXPECT_EQ(dense_copy(json, kCap), nullptr);
  // The same grammar is copied under kCap, so only the limit of 1000 bytes can be the reason for
  // null here.
  EXPECT_EQ(dense_copy(go, 1000), nullptr);
  EXPECT_EQ(dense_copy(nullptr, kCap), nullptr);
}

TEST(DenseTable, TheParserServiceGivesTheGrammarsOwnTrees) {
  const TSLanguage* go = grammar("go");
  // The call z( is never closed and the braces are one short, three opened and two closed, so the
  // service's path is compared on a tree that needs recovery.
  const std::string text = "package p\n\nfunc f() { if x { y() } else { z( }\n";
  parsers::tree_sitter_strategy::Tree tree = parsers::tree_sitter_strategy::parse_with_deadline("go", go, text);
  ASSERT_TRUE(tree);
  char* printed = ts_node_string(ts_tree_root_node(tree.get()));
  EXPECT_EQ(std::string(printed), tree_text(go, text));
  std::free(printed);
}

}  // namespace
