// The one way the engine parses text with tree-sitter: this thread's parser
// for the language (created on first use, never shared; inside a parse arena
// one made for the parse), given the grammar's full-row parse table where it
// has one, stopped by a progress callback once the parse has used its time.
// That time is the parsing thread's own CPU time, not the wall clock's: on a
// busy host a file keeps the tree it would get on an idle one.
#pragma once

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include <tree_sitter/api.h>

#include "parsers/parse_arena.hpp"
#include "platform/clock.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::parsers::tree_sitter_strategy {

// A tree made in a parse arena goes with the arena, not node by node. Freeing
// a tree can ask for memory; when none is left the tree is leaked, not the
// process ended.
struct TreeDeleter {
  void operator()(TSTree* tree) const {
    if (in_parse_arena(tree)) return;
    try {
      ts_tree_delete(tree);
    } catch (const std::bad_alloc&) {
    }
  }
};
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

inline constexpr std::chrono::seconds kParseTimeout{2};
inline constexpr uint32_t kMinGrammarAbi = 13;
inline constexpr uint32_t kMaxGrammarAbi = 15;

// The bound of one parse: `timeout` of the CPU time of the thread that makes
// it, counted from then. Made and read on the parsing thread only.
class ParseDeadline {
 public:
  explicit ParseDeadline(std::chrono::nanoseconds timeout);
  // Whether the thread has used `timeout` of CPU time since; when that
  // cannot be read, whether `timeout` of wall-clock time has gone by.
  bool passed() const;

 private:
  std::chrono::nanoseconds timeout_;
  platform::Instant wall_end_;
  std::optional<std::chrono::nanoseconds> cpu_start_;
};

// Parses `text` from scratch with `grammar`; `language` keys this thread's
// parser map (inside a parse arena, a parser is made for this parse alone).
// Nothing when the grammar's ABI is outside 13..15, the parse did not finish
// within `timeout` of this thread's CPU time (the parser is then reset), the
// text is beyond tree-sitter's 4 GiB offsets, or the runtime gave no tree.
// Memory that runs out is std::bad_alloc, the parser it happened in never
// used again.
Tree parse_with_deadline(std::string_view language, const TSLanguage* grammar, std::string_view text,
                         std::chrono::nanoseconds timeout = kParseTimeout);

// parse_with_deadline that also stops when `run` stops (a cancel or a passed
// request deadline, which stays wall-clock time: a long file's parse must not
// hold the request). `cut` tells a tree missing for that reason, which says
// nothing of the text.
Tree parse_within_run(std::string_view language, const TSLanguage* grammar, std::string_view text,
                      resource::RunBudget* run, bool& cut);

// While one lives, the parse stage's parses on this thread stop with the
// run's budget; the changed files, which are always parsed whole, set none.
class StopWithRunScope {
 public:
  explicit StopWithRunScope(resource::BudgetHandle run);
  ~StopWithRunScope();
  StopWithRunScope(const StopWithRunScope&) = delete;
  StopWithRunScope& operator=(const StopWithRunScope&) = delete;

 private:
  resource::BudgetHandle previous_;
};

// The budget of this thread's StopWithRunScope, if any.
resource::RunBudget* stopping_run();

// The runtime's progress callback: asks it to stop once the ParseDeadline its
// payload points to has passed.
bool deadline_progress(TSParseState* state);

}  // namespace tavolin::parsers::tree_sitter_strategy
