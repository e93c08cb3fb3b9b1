// The tree-sitter runtime's memory while one file is parsed and cut: taken
// from this thread's arena and dropped whole when the file is done. A tree is
// then never walked node by node to be freed, and its nodes come from a bump
// pointer and per-size free lists instead of the general allocator, which
// were a fifth of the parse stage's time between them.
#pragma once

namespace tavolin::parsers::tree_sitter_strategy {

// While one is alive on a thread, the runtime's allocations on that thread
// come from the thread's arena; when it ends, all of them are dropped. Trees,
// parsers and cursors made meanwhile must not outlive it. A scope opened
// inside another is inert, and so is one where no arena can be had (the
// allocations are then ordinary ones).
class ParseArenaScope {
 public:
  ParseArenaScope();
  ~ParseArenaScope();
  ParseArenaScope(const ParseArenaScope&) = delete;
  ParseArenaScope& operator=(const ParseArenaScope&) = delete;

 private:
  bool opened_ = false;
};

// Whether this thread's runtime allocations go to an arena now.
bool parse_arena_open();

// Whether `memory` lies in arena space: such a tree goes with its arena and is never deleted.
bool in_parse_arena(const void* memory);

}  // namespace tavolin::parsers::tree_sitter_strategy
