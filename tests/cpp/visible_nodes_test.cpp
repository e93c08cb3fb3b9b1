// The forward walk over a tree's subtrees must report the nodes a tree cursor
// visits, in its order and at its depths, aliases and hidden nodes included,
// with the same visible ancestors; quiet symbols, the depth limit and skipped
// children must leave out exactly what they say.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "languages/registry.hpp"
#include "parser_test_support.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "parsers/visible_nodes.h"

namespace {

using namespace tavolin;

struct Visit {
  TSNode node;
  uint32_t depth;
  std::vector<TSNode> ancestors;
};

struct Rules {
  std::vector<int8_t> quiet;  // per public symbol, 0: not reported
  uint32_t max_depth = UINT32_MAX;
};

bool same_node(TSNode a, TSNode b) {
  TSPoint pa = ts_node_start_point(a), pb = ts_node_start_point(b);
  return ts_node_eq(a, b) && ts_node_symbol(a) == ts_node_symbol(b) && ts_node_is_named(a) == ts_node_is_named(b) &&
         ts_node_start_byte(a) == ts_node_start_byte(b) && pa.row == pb.row && pa.column == pb.column;
}

bool same(const Visit& a, const Visit& b) {
  if (!same_node(a.node, b.node) || a.depth != b.depth || a.ancestors.size() != b.ancestors.size()) return false;
  for (size_t i = 0; i < a.ancestors.size(); ++i)
    if (!same_node(a.ancestors[i], b.ancestors[i])) return false;
  return true;
}

bool quiet(const Rules& rules, TSNode node) {
  TSSymbol symbol = ts_node_symbol(node);
  return symbol < rules.quiet.size() && rules.quiet[symbol] == 0;
}

// Whether a reported node's children are left out: a fixed, varied choice.
bool skips(TSNode node, size_t order) { return ts_node_is_named(node) && order % 7 == 3; }

// The reference: a cursor over every visible node.
std::vector<Visit> cursor_order(TSNode root, const Rules& rules) {
  std::vector<Visit> out;
  std::vector<TSNode> chain;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    const uint32_t depth = static_cast<uint32_t>(chain.size());
    bool enter = depth <= rules.max_depth;
    if (enter && !quiet(rules, node)) {
      out.push_back({node, depth, chain});
      enter = !skips(node, out.size() - 1);
    }
    if (enter && ts_tree_cursor_goto_first_child(&cursor)) {
      chain.push_back(node);
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (chain.empty()) {
        ts_tree_cursor_delete(&cursor);
        return out;
      }
      ts_tree_cursor_goto_parent(&cursor);
      chain.pop_back();
    }
  }
}

std::vector<Visit> forward_order(TSNode root, const Rules& rules) {
  std::vector<Visit> out;
  TavVisibleNodes walk;
  tav_visible_nodes_start(&walk, root, rules.quiet.data(), static_cast<uint32_t>(rules.quiet.size()), rules.max_depth);
  Visit v;
  while (tav_visible_nodes_next(&walk, &v.node, &v.depth)) {
    v.ancestors.assign(walk.ancestors, walk.ancestors + walk.ancestor_count);
    out.push_back(v);
    if (skips(v.node, out.size() - 1)) tav_visible_nodes_skip_children(&walk);
  }
  tav_visible_nodes_end(&walk);
  return out;
}

// Every symbol reported; only named ones; a shallow walk that reports the
// named symbols of even number.
std::vector<Rules> rule_sets(const TSLanguage* grammar) {
  const uint32_t symbols = ts_language_symbol_count(grammar);
  Rules named, even_and_shallow;
  named.quiet.assign(symbols, 1);
  even_and_shallow.quiet.assign(symbols, 1);
  even_and_shallow.max_depth = 4;
  for (uint32_t s = 0; s < symbols; ++s) {
    const bool is_named = ts_language_symbol_type(grammar, static_cast<TSSymbol>(s)) == TSSymbolTypeRegular;
    if (!is_named) named.quiet[s] = 0;
    if (!is_named || s % 2 == 1) even_and_shallow.quiet[s] = 0;
  }
  return {Rules{}, named, even_and_shallow};
}

TEST(VisibleNodes, EveryLanguageFixtureWalksAsTheCursorDoes) {
  namespace ts = parsers::tree_sitter_strategy;
  size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TAVOLIN_TEST_DATA) + "/languages")) {
    const std::string file = entry.path().filename().string();
    const ts::LanguageSpec* spec = ts::spec_for_path(file);
    const TSLanguage* grammar = spec ? languages::GRAMMAR_REGISTRY->find(spec->name) : nullptr;
    if (!grammar) continue;
    std::string text = tavolin::testing::read_language_fixture(file);
    // Damaged text too: error nodes and missing tokens are visited like any other.
    for (const std::string& source : {text, text.substr(0, text.size() / 2) + "\n)}]\"'\n" + text.substr(text.size() / 2)}) {
      TSParser* parser = ts_parser_new();
      ASSERT_TRUE(ts_parser_set_language(parser, grammar));
      TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(), static_cast<uint32_t>(source.size()));
      for (const Rules& rules : rule_sets(grammar)) {
        std::vector<Visit> expected = cursor_order(ts_tree_root_node(tree), rules);
        std::vector<Visit> got = forward_order(ts_tree_root_node(tree), rules);
        ASSERT_EQ(got.size(), expected.size()) << file;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same(got[i], expected[i])) << file << " node " << i;
      }
      ts_tree_delete(tree);
      ts_parser_delete(parser);
    }
    ++compared;
  }
  EXPECT_GE(compared, 30u);
}

TEST(VisibleNodes, ANullNodeGivesNothing) {
  TavVisibleNodes walk;
  tav_visible_nodes_start(&walk, TSNode{}, nullptr, 0, UINT32_MAX);
  TSNode node;
  uint32_t depth;
  EXPECT_FALSE(tav_visible_nodes_next(&walk, &node, &depth));
  tav_visible_nodes_end(&walk);
}

}  // namespace
