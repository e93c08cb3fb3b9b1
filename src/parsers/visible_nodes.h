// The visible nodes of a tree in pre-order, read straight from the tree's
// subtrees. A tree cursor gives the same nodes in the same order, but pays for
// moving both ways and for descendant indexes on every step; the definition
// walk only ever goes forward, over every node of every file.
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
} TavVisibleFrame;

typedef struct TavVisibleNodes {
  const TSTree *tree;
  TavVisibleFrame *frames;
  uint32_t size, capacity;
  TSNode last;           // the node returned last
  uint32_t last_depth;
  bool descend;          // whether the walk enters the last node's children
  bool started;
  bool failed;           // out of memory: the walk ends early
} TavVisibleNodes;

// Starts a walk at `root` (which is visited first, at depth 0).
void tav_visible_nodes_start(TavVisibleNodes *walk, TSNode root);

// The next visible node and its depth below the root; false at the end.
bool tav_visible_nodes_next(TavVisibleNodes *walk, TSNode *node, uint32_t *depth);

// The node returned last is left without visiting its descendants.
void tav_visible_nodes_skip_children(TavVisibleNodes *walk);

// Frees the walk's memory.
void tav_visible_nodes_end(TavVisibleNodes *walk);

#ifdef __cplusplus
}
#endif

#endif  // TAVOLIN_PARSERS_VISIBLE_NODES_H_
