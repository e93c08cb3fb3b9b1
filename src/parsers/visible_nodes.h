// The visible nodes of a tree in pre-order, read straight from the tree's
// subtrees. A tree cursor gives the same nodes in the same order, but pays for
// moving both ways and for descendant indexes on every step; the definition
// walk only ever goes forward, over every node of every file, and wants to
// hear of few of them.
#ifndef TAVOLIN_PARSERS_VISIBLE_NODES_H_
#define TAVOLIN_PARSERS_VISIBLE_NODES_H_

#include <stdbool.h>
#include <stdint.h>
#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

// One level of the walk: the (visible or hidden) subtree whose children are
// being read, and where the next child starts.
typedef struct TavVisibleFrame {
  const void *parent;
  const TSSymbol *alias_sequence;
  uint32_t next_bytes, next_row, next_column;
  uint32_t child_index;
  uint32_t structural_child_index;
  uint32_t depth;
  bool visible;  // the parent is a visible node, held in `ancestors`
} TavVisibleFrame;

// A `quiet` mark: the node's subtree is stepped over whole when it holds no error.
#define TAV_BARREN_SYMBOL 2
// A `quiet` mark: the node is walked through unreported, and its subtree is
// stepped over whole when it holds no error and none of the gate offsets.
#define TAV_GATED_SYMBOL 3

typedef struct TavVisibleNodes {
  const TSTree *tree;
  const int8_t *quiet;  // per public symbol: 0 for nodes walked through unreported, or a TAV_ mark
  uint32_t quiet_size;
  uint32_t max_depth;
  const uint32_t *gates;  // ascending byte offsets of the gate word in the text
  uint32_t gate_count, gate_length;
  uint32_t next_gate;  // the first gate not before the last node asked about
  TavVisibleFrame *frames;
  uint32_t size, capacity;
  TSNode *ancestors;  // the visible nodes above the next one, root first
  uint32_t ancestor_count, ancestor_capacity;
  TSNode last;  // the node reported last
  uint32_t last_depth;
  bool descend;  // whether the walk enters the last node's children
  bool started;
} TavVisibleNodes;

// Starts a walk at `root`, at depth 0. Nodes deeper than `max_depth` are
// neither reported nor entered. A node whose public symbol is below
// `quiet_size` and marked 0 in `quiet` is entered but not reported, one
// marked TAV_BARREN_SYMBOL is neither unless its subtree holds an error, one
// marked TAV_GATED_SYMBOL is entered but not reported, or neither when its
// subtree holds no error and no gate; the table may change between steps.
void tav_visible_nodes_start(TavVisibleNodes *walk, TSNode root, const int8_t *quiet, uint32_t quiet_size,
                             uint32_t max_depth);

// Gives the walk the ascending byte offsets at which the text holds a word
// of `length` bytes that any subtree of a TAV_GATED_SYMBOL needs in order to
// hold something the walk reports. The offsets must outlive the walk.
void tav_visible_nodes_set_gates(TavVisibleNodes *walk, const uint32_t *offsets, uint32_t count, uint32_t length);

// The next reported node and its depth; false at the end (or when memory
// runs out, which ends the walk early).
bool tav_visible_nodes_next(TavVisibleNodes *walk, TSNode *node, uint32_t *depth);

// The node reported last is left without visiting its descendants.
void tav_visible_nodes_skip_children(TavVisibleNodes *walk);

// Frees the walk's memory.
void tav_visible_nodes_end(TavVisibleNodes *walk);

#ifdef __cplusplus
}
#endif

#endif  // TAVOLIN_PARSERS_VISIBLE_NODES_H_
