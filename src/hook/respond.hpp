// Hook event handling: the answer to one PreToolUse or PostToolUse event of
// a coding agent. A search for a name the pending change edits, a landing
// command (snapshotted before, its landed commits found after), a commit, a
// pull request or an inspection of the pending change lead to a review on a
// worker thread, injected once per change and session and, in gate mode,
// denying the first attempt of an unreviewed commit. Everything else, and
// every failure, ends in silence with an outcome tag for the hook log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/event.hpp"
#include "hook/log.hpp"
#include "hook/review_plan.hpp"
#include "hook/snapshot.hpp"
#include "platform/clock.hpp"

namespace tavolin::hook {

// Answers the event whose JSON input is `input`; `start` is when
// hook_respond began, from which the 30-second wait is counted; `log` is
// filled as the call goes. Throws only on an internal failure (a thread that
// cannot be started).
Response respond(bool post_event, std::string_view input, bool gate, platform::Instant start, HookLogLine& log);

// The Before of each repository a landing command touches, in order: the top
// level of `base`, then that of each landing git run's directory, each once
// (git asked once per existing directory, and no more after the call's
// deadline). Nothing ("unresolved-dir") when a landing run's directory is
// unresolved.
std::optional<std::vector<Before>> landing_snapshots(std::string_view command, const std::string& base);

// Reviews a plan: silence when this session saw the change, a reminder of an
// earlier review, else the review worker's text (a denial in gate mode).
Response handle_review_plan(const ReviewPlan& plan, bool post_event, bool gate, platform::Instant start, HookLogLine& log);

}  // namespace tavolin::hook
