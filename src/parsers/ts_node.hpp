// Small reading helpers over tree-sitter nodes: types, texts, 1-based lines,
// fields, and child iteration through a cursor (indexing children one by one
// is linear per call in the runtime, so wide nodes would turn quadratic).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace tavolin::parsers::ts {

inline std::string_view type_of(TSNode node) { return ts_node_type(node); }

// The node's bytes of `source` (clamped to it).
std::string_view text_of(TSNode node, std::string_view source);

inline uint32_t start_line(TSNode node) { return ts_node_start_point(node).row + 1; }

// The last line holding a byte of the node: one that ends with its line feed
// (a Make rule, a YAML pair) ends on that line, not on the next.
inline uint32_t end_line(TSNode node) {
  TSPoint end = ts_node_end_point(node);
  return end.column == 0 && end.row > ts_node_start_point(node).row ? end.row : end.row + 1;
}

std::optional<TSNode> field_of(TSNode node, std::string_view field);

bool is_one_of(std::string_view type, std::span<const std::string_view> types);

// The named children of a node, in order (one cursor pass).
std::vector<TSNode> named_children(TSNode node);

// The children that stand in `field`, in order.
std::vector<TSNode> children_in_field(TSNode node, std::string_view field);

// All children of a node, named and anonymous, in order.
class Children {
 public:
  explicit Children(TSNode parent) : cursor_(ts_tree_cursor_new(parent)) {}
  ~Children() { ts_tree_cursor_delete(&cursor_); }
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;

  // Moves to the next child; false when there is none.
  bool next() {
    bool moved = started_ ? ts_tree_cursor_goto_next_sibling(&cursor_) : ts_tree_cursor_goto_first_child(&cursor_);
    started_ = true;
    return moved;
  }
  TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }
  // The cursor standing on the current child (its later siblings are reachable).
  const TSTreeCursor* cursor() const { return &cursor_; }

 private:
  TSTreeCursor cursor_;
  bool started_ = false;
};

// The first child (all children) for which `pred` holds.
template <class Pred>
std::optional<TSNode> find_child(TSNode parent, Pred&& pred) {
  Children children(parent);
  while (children.next()) {
    if (pred(children.node())) return children.node();
  }
  return std::nullopt;
}

}  // namespace tavolin::parsers::ts
