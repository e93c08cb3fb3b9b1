#include "facts/kotlin/node_ops.hpp"

#include "parsers/ts_node.hpp"
#include "util/utf8.hpp"

namespace tavolin::facts::kotlin {
namespace {

namespace ts = parsers::ts;

std::optional<std::string_view> node_text(TSNode node, std::string_view source) {
  std::string_view text = ts::text_of(node, source);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string strip_backticks(std::string_view text) {
  while (text.starts_with('`')) text.remove_prefix(1);
  while (text.ends_with('`')) text.remove_suffix(1);
  return std::string(text);
}

DeclarationEnd end_of(TSNode node) { return {ts::end_line(node), ts_node_end_byte(node)}; }

}  // namespace

std::optional<std::string_view> declaration_kind(TSNode node) {
  std::string_view type = ts::type_of(node);
  if (type == "type_alias") return "typealias";
  if (type == "companion_object") return "companion";
  if (type == "class_declaration") {
    bool is_interface = ts::find_child(node, [](TSNode child) {
                          return !ts_node_is_named(child) && ts::type_of(child) == "interface";
                        }).has_value();
    return is_interface ? "interface" : "class";
  }
  if (type == "object_declaration") return "object";
  if (type == "function_declaration") return "fun";
  if (type == "property_declaration") return "property";
  if (type == "secondary_constructor") return "constructor";
  return std::nullopt;
}

bool is_local_declaration(std::span<const TSNode> ancestors) {
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    std::string_view type = ts::type_of(*it);
    if (type == "enum_class_body" || type == "source_file" || type == "class_body") return false;
    if (type == "lambda_literal" || type == "anonymous_initializer" || type == "secondary_constructor" ||
        type == "getter" || type == "setter" || type == "function_body") {
      return true;
    }
  }
  return false;
}

std::optional<std::string> simple_name(TSNode node, std::string_view source) {
  std::optional<TSNode> name = ts::find_child(node, [](TSNode child) {
    std::string_view type = ts::type_of(child);
    return type == "simple_identifier" || type == "type_identifier";
  });
  if (!name) return std::nullopt;
  std::optional<std::string_view> text = node_text(*name, source);
  if (!text) return std::nullopt;
  return strip_backticks(*text);
}

std::optional<std::string> declaration_name(TSNode node, std::string_view source, std::span<const TSNode> ancestors) {
  std::string_view type = ts::type_of(node);
  if (type == "companion_object") {
    std::optional<std::string> name = simple_name(node, source);
    return name ? name : std::optional<std::string>("Companion");
  }
  if (type == "property_declaration") {
    std::optional<TSNode> variable =
        ts::find_child(node, [](TSNode child) { return ts::type_of(child) == "variable_declaration"; });
    return variable ? simple_name(*variable, source) : std::nullopt;
  }
  if (type == "secondary_constructor") {
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      std::string_view owner = ts::type_of(*it);
      if (owner == "class_declaration" || owner == "object_declaration") return simple_name(*it, source);
    }
    return std::nullopt;
  }
  return simple_name(node, source);
}

DeclarationEnd declaration_end(TSNode node, const TSTreeCursor* at_node) {
  DeclarationEnd end = end_of(node);
  if (at_node == nullptr || ts::type_of(node) != "property_declaration") return end;
  TSTreeCursor cursor = ts_tree_cursor_copy(at_node);
  while (ts_tree_cursor_goto_next_sibling(&cursor)) {
    TSNode sibling = ts_tree_cursor_current_node(&cursor);
    if (!ts_node_is_named(sibling)) continue;
    std::string_view type = ts::type_of(sibling);
    if (type != "getter" && type != "setter") break;
    end = end_of(sibling);
  }
  ts_tree_cursor_delete(&cursor);
  return end;
}

}  // namespace tavolin::facts::kotlin
