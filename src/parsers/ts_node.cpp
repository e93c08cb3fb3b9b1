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

}  // namespace tavolin::parsers::ts
