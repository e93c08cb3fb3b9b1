// What the hook reviews and why: a commit about to record the index, commits
// a landing command just made, a pull request about to be opened, or an
// inspection of the pending change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavolin::hook {

struct CommitTrigger {
  bool amend = false;       // the command line passes "--amend"
  bool index_only = false;  // the commit records exactly the current index
};

struct LandedTrigger {
  std::string word;  // "commit", "merge", "cherry-pick", "revert" or "push"
  uint64_t other_pushed_refs = 0;
};

struct PrTrigger {
  std::optional<std::string> base;  // the "--base"/"-B" value
  std::optional<std::string> head;  // the "--head"/"-H" value after its first ":"
};

struct InspectTrigger {
  std::optional<std::vector<std::string>> edited_files;  // the changed files this session edited; none: unknown
  uint64_t left_out = 0;                                 // changed files it did not edit
  bool cached = false;                                   // the diff was of the index
};

using Trigger = std::variant<CommitTrigger, LandedTrigger, PrTrigger, InspectTrigger>;

// "commit", the landing word, "pr" or "inspect": the trigger as the hook log names it.
std::string log_word(const Trigger& trigger);

}  // namespace tavolin::hook
