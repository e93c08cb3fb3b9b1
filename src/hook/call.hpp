// One hook_respond call as the engine runs it: a 30-second run frame on the
// calling thread, the event handling, every internal failure turned into
// silence, and the call's line in the hook log. Nothing here ever fails
// towards the agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavolin::hook {

// The run limit of a hook call: its deadline and its wait for a worker.
inline constexpr uint64_t kHookCallSeconds = 30;

// The answer JSON for the event (PostToolUse when `post_event`), or nothing
// for silence and for an internal failure; appends the call's log line.
std::optional<std::string> hook_call(bool post_event, std::string_view input, bool gate) noexcept;

}  // namespace tavolin::hook
