// The visible nodes of a tree in pre-order (see visible_nodes.h). A node is
// visible when its subtree is, or when its parent's production aliases it;
// hidden subtrees are read through as if their children were the parent's,
// exactly as a tree cursor moves.
#include "parsers/visible_nodes.h"

#include <stdlib.h>

#include "language.h"
#include "subtree.h"
#include "tree.h"

static bool grow(void **items, uint32_t *capacity, size_t item_size) {
  uint32_t wanted = *capacity ? *capacity * 2 : 64;
  void *grown = realloc(*items, wanted * item_size);
  if (!grown) return false;
  *items = grown;
  *capacity = wanted;
  return true;
}

static Length node_position(TSNode node) { return (Length){node.context[0], {node.context[1], node.context[2]}}; }

// Enters `node`'s subtree: a visible node becomes the next nodes' ancestor.
static bool enter(TavVisibleNodes *walk, const Subtree *subtree, Length position, uint32_t depth, const TSNode *node) {
  if (walk->size == walk->capacity && !grow((void **)&walk->frames, &walk->capacity, sizeof *walk->frames))
    return false;
  if (node) {
    if (walk->ancestor_count == walk->ancestor_capacity &&
        !grow((void **)&walk->ancestors, &walk->ancestor_capacity, sizeof *walk->ancestors))
      return false;
    walk->ancestors[walk->ancestor_count++] = *node;
  }
  walk->frames[walk->size++] = (TavVisibleFrame){
      .parent = subtree,
      .alias_sequence = ts_language_alias_sequence(walk->tree->language, subtree->ptr->production_id),
      .next_bytes = position.bytes,
      .next_row = position.extent.row,
      .next_column = position.extent.column,
      .depth = depth,
      .visible = node != NULL,
  };
  return true;
}

static void leave(TavVisibleNodes *walk) {
  if (walk->frames[--walk->size].visible) --walk->ancestor_count;
}

static bool is_quiet(const TavVisibleNodes *walk, TSSymbol symbol) {
  return symbol < walk->quiet_size && (walk->quiet[symbol] == 0 || walk->quiet[symbol] == TAV_GATED_SYMBOL);
}

// Whether a gate word lies whole within bytes start..end. Nodes are asked
// about in pre-order, so their starts never go back.
static bool holds_gate(TavVisibleNodes *walk, uint32_t start, uint32_t end) {
  while (walk->next_gate < walk->gate_count && walk->gates[walk->next_gate] < start) ++walk->next_gate;
  return walk->next_gate < walk->gate_count && walk->gates[walk->next_gate] + walk->gate_length <= end;
}

// An error-free subtree keeps to the grammar, so a barren type holds nothing
// the walk reports, nor a gated one without its gate word; error recovery can
// nest anything anywhere.
static bool is_barren(TavVisibleNodes *walk, TSSymbol symbol, Subtree subtree, uint32_t start) {
  if (symbol >= walk->quiet_size) return false;
  const int8_t mark = walk->quiet[symbol];
  if (mark != TAV_BARREN_SYMBOL && mark != TAV_GATED_SYMBOL) return false;
  if (ts_subtree_error_cost(subtree) != 0) return false;
  return mark == TAV_BARREN_SYMBOL || !holds_gate(walk, start, start + ts_subtree_size(subtree).bytes);
}

// The subtrees of the next children are far apart in memory: asking for them
// early hides part of the wait.
static void prefetch_child(const Subtree *parent, uint32_t index) {
  if (index < parent->ptr->child_count) {
    Subtree child = ts_subtree_children(*parent)[index];
    if (!child.data.is_inline) __builtin_prefetch(child.ptr);
  }
}

void tav_visible_nodes_start(TavVisibleNodes *walk, TSNode root, const int8_t *quiet, uint32_t quiet_size,
                             uint32_t max_depth) {
  *walk = (TavVisibleNodes){
      .tree = root.tree, .quiet = quiet, .quiet_size = quiet_size, .max_depth = max_depth, .last = root};
}

void tav_visible_nodes_set_gates(TavVisibleNodes *walk, const uint32_t *offsets, uint32_t count, uint32_t length) {
  walk->gates = offsets;
  walk->gate_count = count;
  walk->gate_length = length;
  walk->next_gate = 0;
}

void tav_visible_nodes_skip_children(TavVisibleNodes *walk) { walk->descend = false; }

// Whether the walk can go on: false once memory ran out.
static bool enter_last(TavVisibleNodes *walk) {
  const Subtree *last = walk->last.id;
  return ts_subtree_child_count(*last) == 0 ||
         enter(walk, last, node_position(walk->last), walk->last_depth + 1, &walk->last);
}

bool tav_visible_nodes_next(TavVisibleNodes *walk, TSNode *node, uint32_t *depth) {
  if (!walk->started) {
    walk->started = true;
    walk->last_depth = 0;
    if (walk->last.id == NULL) return false;
    if (!is_quiet(walk, ts_node_symbol(walk->last))) {
      walk->descend = true;
      *node = walk->last;
      *depth = 0;
      return true;
    }
    if (!enter_last(walk)) return false;
  }
  if (walk->descend) {
    walk->descend = false;
    if (!enter_last(walk)) return false;
  }
  while (walk->size > 0) {
    TavVisibleFrame *top = &walk->frames[walk->size - 1];
    const Subtree *parent = top->parent;
    const uint32_t count = parent->ptr->child_count;
    if (top->child_index == count) {
      leave(walk);
      continue;
    }
    prefetch_child(parent, top->child_index + 2);
    const Subtree *child = &ts_subtree_children(*parent)[top->child_index];
    Length position = {top->next_bytes, {top->next_row, top->next_column}};
    TSSymbol alias = 0;
    if (!ts_subtree_extra(*child)) {
      if (top->alias_sequence) alias = top->alias_sequence[top->structural_child_index];
      top->structural_child_index++;
    }
    const bool visible = ts_subtree_visible(*child) || alias != 0;
    Length next = length_add(position, ts_subtree_size(*child));
    top->child_index++;
    if (top->child_index < count) next = length_add(next, ts_subtree_padding(ts_subtree_children(*parent)[top->child_index]));
    top->next_bytes = next.bytes;
    top->next_row = next.extent.row;
    top->next_column = next.extent.column;
    const uint32_t level = top->depth;
    if (!visible) {
      if (ts_subtree_visible_child_count(*child) > 0 && !enter(walk, child, position, level, NULL)) return false;
      continue;
    }
    if (level > walk->max_depth) continue;
    TSSymbol symbol = ts_language_public_symbol(walk->tree->language, alias ? alias : ts_subtree_symbol(*child));
    if (is_barren(walk, symbol, *child, position.bytes)) continue;
    TSNode found = ts_node_new(walk->tree, child, position, alias);
    if (is_quiet(walk, symbol)) {
      if (ts_subtree_child_count(*child) > 0 && !enter(walk, child, position, level + 1, &found)) return false;
      continue;
    }
    walk->last = found;
    walk->last_depth = level;
    walk->descend = true;
    *node = found;
    *depth = level;
    return true;
  }
  return false;
}

void tav_visible_nodes_end(TavVisibleNodes *walk) {
  free(walk->frames);
  free(walk->ancestors);
  walk->frames = NULL;
  walk->ancestors = NULL;
  walk->size = walk->capacity = walk->ancestor_count = walk->ancestor_capacity = 0;
}
