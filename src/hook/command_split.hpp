// Command splitting: every run of git, gh and of a text-search tool in an
// agent's command line, with the directory each runs in. It follows the
// directory changes the line makes on its way ("cd", "pushd", "popd", git's
// "-C"), subshell parentheses that undo them, variables assigned earlier on
// the same line and a leading "~"; whatever it cannot work out marks the
// directory unresolved instead of guessing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::hook {

// One recognised run.
struct Invocation {
  std::string action;               // git's subcommand ("git grep" for grep), "gh " + subcommand, or "grep"
  std::vector<std::string> args;    // the words after it up to the next separator, markers dropped
  std::optional<std::string> dir;   // absolute, or relative to the event's directory; none: that directory
  bool output_captured = false;     // standard output goes to a pipe or a file
  bool dir_unresolved = false;      // `dir` could not be worked out and is not to be trusted
};

// Variables assigned on the command line, by name.
using VariableMap = std::map<std::string, std::string, std::less<>>;

// ";", "&", "|", "(", ")", "&&", "||" and "|&" (not ";;").
bool is_separator_word(std::string_view word);

// The Invocations of the command line, in its order. The process environment
// is not consulted for variables (only HOME, for "~").
std::vector<Invocation> split_invocations(std::string_view command);

// The text with every "$NAME" and "${NAME}" the map holds replaced by its
// value; other references stay as written, inserted values are not rescanned.
std::string expand_variables(std::string_view text, const VariableMap& variables);

// "~" or "~/rest" with HOME (its trailing "/" removed) in place of "~";
// every other text, and every text while HOME is unset, unchanged.
std::string expand_home(std::string_view text);

// The target from the base: unchanged without a base or when absolute, else
// appended to the base after one "/" ("." and ".." kept as written).
std::string resolve_directory(const std::optional<std::string>& base, std::string_view target);

}  // namespace tavolin::hook
