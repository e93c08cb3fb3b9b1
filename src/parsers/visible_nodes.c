// The visible nodes of a tree in pre-order (see visible_nodes.h). A node is
// visible when its subtree is, or when its parent's production aliases it;
// hidden subtrees are read through as if their children were the parent's,
// exactly as a tree cursor moves.
#include "parsers/visible_nodes.h"

#include <stdlib.h>

#include "language.h"
#include "subtree.h"
#include "tree.h"

static bool push_frame(TavVisibleNodes *walk, const Subtree *parent, Length position, uint32_t depth) {
  if (walk->size == walk->capacity) {
    uint32_t capacity = walk->capacity ? walk->capacity * 2 : 64;
    TavVisibleFrame *frames = realloc(walk->frames, capacity * sizeof *frames);
    if (!frames) {
      walk->failed = true;
      return false;
    }
    walk->frames = frames;
    walk->capacity = capacity;
  }
  walk->frames[walk->size++] = (TavVisibleFrame){
      .parent = parent,
      .alias_sequence = ts_language_alias_sequence(walk->tree->language, parent->ptr->production_id),
      .next_bytes = position.bytes,
      .next_row = position.extent.row,
      .next_column = position.extent.column,
      .child_index = 0,
      .structural_child_index = 0,
      .depth = depth,
  };
  return true;
}

static Length node_position(TSNode node) {
  return (Length){node.context[0], {node.context[1], node.context[2]}};
}

void tav_visible_nodes_start(TavVisibleNodes *walk, TSNode root) {
  *walk = (TavVisibleNodes){.tree = root.tree, .last = root};
}

void tav_visible_nodes_skip_children(TavVisibleNodes *walk) { walk->descend = false; }

bool tav_visible_nodes_next(TavVisibleNodes *walk, TSNode *node, uint32_t *depth) {
  if (!walk->started) {
    walk->started = true;
    walk->descend = walk->last.id != NULL;
    walk->last_depth = 0;
    *node = walk->last;
    *depth = 0;
    return walk->last.id != NULL;
  }
  if (walk->descend) {
    walk->descend = false;
    const Subtree *last = walk->last.id;
    if (ts_subtree_child_count(*last) > 0 &&
        !push_frame(walk, last, node_position(walk->last), walk->last_depth + 1))
      return false;
  }
  while (walk->size > 0) {
    TavVisibleFrame *top = &walk->frames[walk->size - 1];
    const Subtree *parent = top->parent;
    if (top->child_index == parent->ptr->child_count) {
      --walk->size;
      continue;
    }
    const Subtree *child = &ts_subtree_children(*parent)[top->child_index];
    Length position = {top->next_bytes, {top->next_row, top->next_column}};
    bool visible = ts_subtree_visible(*child);
    TSSymbol alias = 0;
    if (!ts_subtree_extra(*child)) {
      if (top->alias_sequence) alias = top->alias_sequence[top->structural_child_index];
      top->structural_child_index++;
    }
    visible = visible || alias != 0;
    Length next = length_add(position, ts_subtree_size(*child));
    top->child_index++;
    if (top->child_index < parent->ptr->child_count)
      next = length_add(next, ts_subtree_padding(ts_subtree_children(*parent)[top->child_index]));
    top->next_bytes = next.bytes;
    top->next_row = next.extent.row;
    top->next_column = next.extent.column;
    uint32_t level = top->depth;
    if (visible) {
      walk->last = ts_node_new(walk->tree, child, position, alias);
      walk->last_depth = level;
      walk->descend = true;
      *node = walk->last;
      *depth = level;
      return true;
    }
    if (ts_subtree_visible_child_count(*child) > 0 && !push_frame(walk, child, position, level)) return false;
  }
  return false;
}

void tav_visible_nodes_end(TavVisibleNodes *walk) {
  free(walk->frames);
  walk->frames = NULL;
  walk->size = walk->capacity = 0;
}
