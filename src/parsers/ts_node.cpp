#include "parsers/ts_node.hpp"

#include <algorithm>

namespace tavolin::parsers::ts {

std::string_view text_of(TSNode node, std::string_view source) {
  size_t start = std::min<size_t>(ts_node_start_byte(node), source.size());
  size_t end = std::clamp<size_t>(ts_node_end_byte(node), start, source.size());
  return source.substr(start, end - start);
}

std::optional<TSNode> field_of(TSNode node, std::string_view field) {
  TSNode child = ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

bool is_one_of(std::string_view type, std::span<const std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  out.reserve(ts_node_named_child_count(node));
  Children children(node);
  while (children.next()) {
    if (ts_node_is_named(children.node())) out.push_back(children.node());
  }
  return out;
}

std::vector<TSNode> children_in_field(TSNode node, std::string_view field) {
  std::vector<TSNode> out;
  Children children(node);
  while (children.next()) {
    const char* name = ts_tree_cursor_current_field_name(children.cursor());
    if (name != nullptr && field == name) out.push_back(children.node());
  }
  return out;
}

}  // namespace tavolin::parsers::ts
