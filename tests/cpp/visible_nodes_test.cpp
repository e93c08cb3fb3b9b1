// The forward walk over a tree's subtrees must give the nodes a tree cursor
// gives, in its order and at its depths, aliases and hidden nodes included,
// and skipping a node's children must skip exactly its descendants.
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
};

bool same(const Visit& a, const Visit& b) {
  TSPoint pa = ts_node_start_point(a.node), pb = ts_node_start_point(b.node);
  return ts_node_eq(a.node, b.node) && ts_node_symbol(a.node) == ts_node_symbol(b.node) &&
         ts_node_start_byte(a.node) == ts_node_start_byte(b.node) && pa.row == pb.row && pa.column == pb.column &&
         ts_node_is_named(a.node) == ts_node_is_named(b.node) && a.depth == b.depth;
}

// Whether a visited node's children are left out: a fixed, varied choice.
bool skips(const Visit& v, size_t order) { return ts_node_is_named(v.node) && order % 7 == 3; }

std::vector<Visit> cursor_order(TSNode root) {
  std::vector<Visit> out;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  uint32_t depth = 0;
  for (;;) {
    Visit v{ts_tree_cursor_current_node(&cursor), depth};
    out.push_back(v);
    if (!skips(v, out.size() - 1) && ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (depth == 0) {
        ts_tree_cursor_delete(&cursor);
        return out;
      }
      ts_tree_cursor_goto_parent(&cursor);
      --depth;
    }
  }
}

std::vector<Visit> forward_order(TSNode root) {
  std::vector<Visit> out;
  TavVisibleNodes walk;
  tav_visible_nodes_start(&walk, root);
  Visit v;
  while (tav_visible_nodes_next(&walk, &v.node, &v.depth)) {
    out.push_back(v);
    if (skips(v, out.size() - 1)) tav_visible_nodes_skip_children(&walk);
  }
  tav_visible_nodes_end(&walk);
  return out;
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
      std::vector<Visit> expected = cursor_order(ts_tree_root_node(tree));
      std::vector<Visit> got = forward_order(ts_tree_root_node(tree));
      ASSERT_EQ(got.size(), expected.size()) << file;
      for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same(got[i], expected[i])) << file << " node " << i;
      ts_tree_delete(tree);
      ts_parser_delete(parser);
    }
    ++compared;
  }
  EXPECT_GE(compared, 30u);
}

TEST(VisibleNodes, ANullNodeGivesNothing) {
  TavVisibleNodes walk;
  tav_visible_nodes_start(&walk, TSNode{});
  TSNode node;
  uint32_t depth;
  EXPECT_FALSE(tav_visible_nodes_next(&walk, &node, &depth));
  tav_visible_nodes_end(&walk);
}

}  // namespace
