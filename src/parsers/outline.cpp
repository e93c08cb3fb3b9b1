/*
 * Lists the definitions in a source text, nested ones pointing to the entry around them.
 * definition_outline() finds the language and grammar for the path, parses, and hands the root to
 * collect_outline(), which moves a cursor through the tree in document order. At each node visit()
 * decides whether to append an entry, whether to go deeper and which parent the children get.
 * Parents are indexes into the shared list, so entries must keep their positions once appended.
 */
#include "parsers/outline.hpp"

#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "parsers/ts_node.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

constexpr std::string_view kDefinitionWords[] = {"function", "method",    "class",     "interface", "struct",
                                                 "enum",     "trait",     "type_alias", "type_item", "type_spec",
                                                 "module",   "mod_item",  "signature"};
// One of these overrules a definition word: "function_definition" counts, while "function_call"
// and "method_invocation" do not.
constexpr std::string_view kUseWords[] = {"call",      "invocation", "expression",      "reference",
                                          "access",    "argument",   "parameter",       "type_annotation"};

bool contains_any(std::string_view type, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (type.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool is_wrapper(TSNode node) {
  std::string_view type = ts::type_of(node);
  return type == "decorated_definition" || type == "export_statement";
}

std::string first_line_from(std::string_view text, uint32_t start_byte) {
  // The clamp keeps substr() from throwing when the offset lies past the end of the text.
  std::string_view rest = text.substr(std::min<size_t>(start_byte, text.size()));
  rest = rest.substr(0, rest.find('\n'));
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  return std::string(rest);
}

// Visits one node: appends its entry when it is a named definition; answers
// whether its children are searched and the parent they get.
bool visit(TSNode node, std::span<const TSNode> ancestors, std::string_view text, std::optional<uint64_t>& parent,
           std::vector<OutlineEntry>& list) {
  std::string_view type = ts::type_of(node);
  if (!is_outline_kind(type)) return true;
  std::optional<TSNode> name = ts::field_of(node, "name");
  // A node without a name, such as the bare keyword "class", adds no entry, but its children are
  // still searched under the same parent.
  if (!name) return true;
  TSNode wrapper = node;
  // Stops at the first ancestor that is no wrapper, so a method does not start at the export of
  // its class.
  for (auto it = ancestors.rbegin(); it != ancestors.rend() && is_wrapper(*it); ++it) wrapper = *it;
  list.push_back({parent, std::string(ts::text_of(*name, text)), first_line_from(text, ts_node_start_byte(wrapper)),
                  ts::start_line(wrapper), ts::end_line(node)});
  parent = list.size() - 1;
  bool is_callable = type.find("function") != std::string_view::npos || type.find("method") != std::string_view::npos;
  // A function or method type with "signature" in it is still searched, unlike the other
  // callables.
  return !is_callable || type.find("signature") != std::string_view::npos;
}

}  // namespace

bool is_outline_kind(std::string_view type) { return contains_any(type, kDefinitionWords) && !contains_any(type, kUseWords); }

// Iterative, so that no tree is too deep to outline.
void collect_outline(TSNode node, std::string_view text, std::optional<uint64_t> parent,
                     std::vector<OutlineEntry>& list) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  std::vector<TSNode> ancestors;
  std::vector<std::optional<uint64_t>> parents{parent};  // the parent of the entries at each level
  for (;;) {
    TSNode current = ts_tree_cursor_current_node(&cursor);
    std::optional<uint64_t> child_parent = parents.back();
    bool descend = visit(current, ancestors, text, child_parent, list);
    if (descend && ts_tree_cursor_goto_first_child(&cursor)) {
      ancestors.push_back(current);
      parents.push_back(child_parent);
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      // With no ancestors left the start node itself is done, which also covers a start node
      // without children.
      if (ancestors.empty() || !ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
      ancestors.pop_back();
      parents.pop_back();
    }
  }
}

std::optional<std::vector<OutlineEntry>> definition_outline(std::string_view path, std::string_view text) {
  const LanguageSpec* spec = spec_for_path(path);
  if (spec == nullptr) return std::nullopt;
  const TSLanguage* grammar = languages::GRAMMAR_REGISTRY->find(spec->name);
  if (grammar == nullptr) return std::nullopt;
  Tree tree = parse_with_deadline(spec->name, grammar, text);
  if (!tree) return std::nullopt;
  std::vector<OutlineEntry> list;
  collect_outline(ts_tree_root_node(tree.get()), text, std::nullopt, list);
  // An empty list means the text was parsed and gave no entry, unlike the nullopt results above.
  return list;
}

}  // namespace tavolin::parsers::tree_sitter_strategy
