// Script and style blocks of HTML, Vue and Svelte files, walked in their own
// languages with host line numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser_test_support.hpp"
#include "parsers/embedded_blocks.hpp"
#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/tree_sitter_strategy.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

using testing::describe;
using Listing = std::vector<std::string>;


// The fragments that come after the host walk's own ones: those whose kind
// the markup walk never makes.
Listing block_fragments(std::string_view path, std::string_view text) {
  Listing out;
  // Works for a markup host because its own walk makes only definitions and chunks. Style rules
  // are definitions too, so this helper would hide them, and the style test reads the full list.
  for (const types::Fragment& f : testing::tree_sitter_parse(path, text)) {
    if (f.kind != types::FragmentKind::Definition && f.kind != types::FragmentKind::Chunk) out.push_back(describe(f));
  }
  return out;
}

TEST(EmbeddedBlocks, VueScriptInTypeScriptAtHostLines) {
  std::string vue =
      "<template>\n  <p>{{ msg }}</p>\n</template>\n\n<script setup LANG='TS' >\n"
      "interface Props {\n  msg: string\n}\ntype Alias = number\nfunction hello(): void {}\n</script>\n";
  EXPECT_EQ(block_fragments("/r/App.vue", vue),
            (Listing{"interface 6-8 Props", "type 9-9 Alias", "function 10-10 hello"}));
}

TEST(EmbeddedBlocks, BlockLinesMoveByTheRawTextStartRow) {
  std::string html = std::string(9, '\n') + "<script>\nconst a = 1;\nfunction later() { return a; }\n</script>\n";
  std::vector<types::Fragment> found = testing::tree_sitter_parse("/r/index.html", html);
  ASSERT_EQ(describe(found), (Listing{"definition 10-13", "variable 11-11 a", "function 12-12 later"}));
  EXPECT_EQ(found[2].content_view(), "function later() { return a; }\n");
  // The identifier is built from the host path and the shifted lines, so a wrong offset would
  // change the identity of the fragment and not just its display.
  EXPECT_EQ(found[2].id, types::fragment_id(make_shared_text("/r/index.html"), 12, 12));
}

TEST(EmbeddedBlocks, TheTypeAttributeDecidesWhetherItIsScript) {
  std::string html =
      "<script type=\"text/template\">function no() {}</script>\n"
      "<script type=module>function mod() {}</script>\n"
      "<script type=' Text/JavaScript; charset=utf-8'>function typed() {}</script>\n"
      "<script>function plain() {}</script>\n"
      "<script></script>\n<script>   \n</script>\n";
  // The template type is skipped, while module, a padded JavaScript type with parameters and a
  // missing type count as script. Empty and blank blocks give no fragment.
  EXPECT_EQ(block_fragments("/r/a.html", html),
            (Listing{"function 2-2 mod", "function 3-3 typed", "function 4-4 plain"}));
}

TEST(EmbeddedBlocks, StyleBlocksGiveOneDefinitionPerRule) {
  std::string html =
      "<style>@import \"x.css\";\n.a { color: red; }\n@media print { .b { color: blue; } }\n"
      "@keyframes k { from { top: 0; } }\n</style>\n";
  std::vector<types::Fragment> found = testing::tree_sitter_parse("/r/a.html", html);
  // The first entry is the whole element from the host walk. A media rule gives a single
  // definition, with no extra one for the rule nested in it.
  EXPECT_EQ(describe(found), (Listing{"definition 1-5", "definition 1-1", "definition 2-2", "definition 3-3",
                                      "definition 4-4"}));
  // The block's first line starts after the opening tag.
  EXPECT_EQ(found[1].content_view(), "@import \"x.css\";\n");
}

TEST(EmbeddedBlocks, SvelteIsTreatedLikeHtml) {
  std::string svelte = "<script lang=\"ts\">\n  export let name: string;\n  function greet(): string {\n"
                       "    return name;\n  }\n</script>\n\n<h1>{greet()}</h1>\n";
  EXPECT_EQ(block_fragments("/r/App.svelte", svelte), (Listing{"variable 2-2 name", "function 3-5 greet"}));
}

TEST(StartTagAttribute, ValuesAreNormalised) {
  std::string html = "<script Type=\" text/JavaScript ; charset=x\" defer lang=TSX data-x='\"q\"'></script>";
  Tree tree = parse_with_deadline("html", languages::GRAMMAR_REGISTRY->find("html"), html);
  ASSERT_TRUE(tree);
  // The first child of the root is the script element, and its first child is the start tag. These
  // nodes point into the tree, which has to outlive them.
  TSNode script = ts_node_child(ts_tree_root_node(tree.get()), 0);
  TSNode tag = ts_node_child(script, 0);
  // The value is trimmed, put in lower case and cut at the semicolon.
  EXPECT_EQ(start_tag_attribute(tag, html, "type"), "text/javascript");
  // An attribute without a value gives an empty string, while an absent one, as in the last check,
  // gives no value at all. Callers have to tell the two apart.
  EXPECT_EQ(start_tag_attribute(tag, html, "DEFER"), "");
  EXPECT_EQ(start_tag_attribute(tag, html, "lang"), "tsx");
  EXPECT_EQ(start_tag_attribute(tag, html, "data-x"), "q");
  EXPECT_EQ(start_tag_attribute(tag, html, "src"), std::nullopt);
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
