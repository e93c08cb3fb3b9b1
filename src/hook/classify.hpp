// Git invocation classification: whether an agent's command is one the hook
// reviews (a commit or "gh pr create" before it runs, a "git diff" or "git
// status" that inspects the pending change after it ran), and whether a
// commit stages files for itself, which the gate refuses. Beside it, the
// tests that spot landing git commands in a text, also inside constructs the
// splitter does not follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/trigger.hpp"

namespace tavolin::hook {

// The triggering invocation's directory and its trigger (commit, pr, or
// inspect with `edited_files` absent).
struct Classification {
  std::optional<std::string> dir;
  Trigger trigger;
};

// At PreToolUse the first non-dry-run "commit" or "gh pr create"; at
// PostToolUse the first inspecting "diff" without captured output, else the
// first such "status"; nothing otherwise. Unresolved runs are ignored.
std::optional<Classification> classify_invocation(std::string_view command, bool post_event);

// Whether the word takes the next word as its value: the exact short and long
// options of git commit and diff, or a short cluster ("-am") ending in one of
// the letters m, F, C, c, t.
bool commit_option_takes_value(std::string_view word);

// The words that are neither options nor option values, up to "--".
std::vector<std::string> positional_words(const std::vector<std::string>& args);

// Whether a short-option cluster before "--" holds the letter.
bool short_flag_present(const std::vector<std::string>& args, char letter);

// The value of the first "--long", "--long=value", "-s" or "-svalue" among
// the arguments (the value of a bare option is the next argument); nothing
// when none matches or a bare option ends the list.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view long_option,
                                        std::string_view short_option);

// Whether some argument equals the word exactly.
bool find_word(const std::vector<std::string>& args, std::string_view word);

// Whether some argument begins with "--pathspec-from-file".
bool find_pathspec_from_file(const std::vector<std::string>& args);

// The pieces of the text between characters that are neither alphabetic,
// numeric nor "-" (pieces may be empty).
std::vector<std::string_view> scan_words(std::string_view text);

// Whether some piece is "git" and some piece a landing word ("push", "merge",
// "commit", "revert", "cherry-pick"), in either order.
bool landing_subcommand(std::string_view text);

// Whether a command substitution, backquotes, an "eval" or a quoted script
// after an option ending in "c" (as in sh -lc "...") in the raw text names a
// landing git command.
bool find_landing_command(std::string_view text);

}  // namespace tavolin::hook
