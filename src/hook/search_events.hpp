// Search events: after an agent searched the code (its Grep tool, or a
// grep-like tool in a shell command) for a name its own pending change
// edits, the hook answers with what references that name, so the agent sees
// the callers before it relies on the search result. Each name is answered
// once per change and session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/command_split.hpp"
#include "hook/event.hpp"
#include "hook/log.hpp"
#include "platform/clock.hpp"

namespace tavolin::hook {

// At most this many searched names are traced.
inline constexpr size_t kMaxSearchedNames = 8;

// What was searched for, and where (absent: where the agent's commands start).
struct SearchQuery {
  std::string pattern;
  std::optional<std::string> path;
};

// A Grep tool input with a string pattern, else the first resolved "grep" or
// "git grep" run of the shell command that names a pattern; nothing otherwise.
std::optional<SearchQuery> detect_search(const HookInput& input);

// The pattern and path of one shell search run: "-e"/"--regexp" values,
// options with a value skipped, the first free word as the pattern and the
// next one (for git grep only after "--") as the path; without a path
// argument, the run's directory.
std::optional<SearchQuery> search_arguments(const Invocation& invocation);

// The name tokens of a mapped search text: of each white-space word its last
// part between "."s, kept when at least 2 characters long, not starting with
// a digit and not a keyword such as "fn" or "class".
std::vector<std::string> pattern_identifiers(std::string_view text);

// The distinct names the pattern searches for, in order, at most
// kMaxSearchedNames: each "\|" alternative that yields exactly one token,
// test names left out.
std::vector<std::string> searched_names(std::string_view pattern);

// Answers a detected search: the names the pending change edits that were
// not answered yet, traced by one search worker; silence with its outcome
// ("no-symbol", "not-git", "clean", "incomplete", "seen", "retry-exhausted", "timeout",
// "error:panic", "error:pipeline", "partial") otherwise.
Response handle_search(const SearchQuery& query, const HookInput& input, HookLogLine& log, platform::Instant start);

}  // namespace tavolin::hook
