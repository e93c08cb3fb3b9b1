// The hook's answers to the agent: the answer JSON with "hookSpecificOutput"
// (context to add and, for a PreToolUse event in gate mode, a denial), and
// every fixed answer text except the review texts the review worker writes.
// The builders that decide an outcome note it in the call's log record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hook/log.hpp"

namespace tavolin::hook {

// A review as the review worker sends it: the text to show, the first line
// to remember, and whether the analysis stopped at a limit.
struct Review {
  std::string text;
  std::string detail;
  bool partial = false;
};

// {"hookSpecificOutput":{"hookEventName":...,"additionalContext":text}},
// compact; with `deny` (and never for PostToolUse) also "permissionDecision"
// "deny" and the gate's reason, which repeats the text.
std::string answer_json(bool post_event, std::string_view text, bool deny);

// The review as an answer; denies (and logs "denied", for either event) when
// gate mode is on and the review is complete.
std::string gate_answer(bool gate, bool post_event, HookLogLine& log, const Review& review);

// The answer for a landing command the hook cannot follow ("unresolved-dir"
// or "unsupported-syntax"); logs the tag.
std::string not_analysed_answer(bool post_event, std::string_view tag, HookLogLine& log);

// "tavolin: <range or this change> reaches nothing outside the diff."; logs "empty".
std::string nothing_reached_answer(bool post_event, HookLogLine& log);

// The reminder of a change reviewed earlier, quoting the stored first line
// (trimmed), or "reviewed earlier" when there is none.
std::string reminder_text(bool post_event, std::string_view stored_report);

// The fixed PreToolUse denial of a commit that stages files for itself.
std::string self_staging_denial();

// The search text for a name the pending change edits, with its report.
std::string reported_name_text(std::string_view name, std::string_view report);
// The search text for a name whose edit no caller sees.
std::string cosmetic_edit_text(std::string_view name);
// The search text for an edited name without static callers.
std::string no_caller_text(std::string_view name);
// The search texts joined by "\n" as a PostToolUse answer without denial.
std::string search_answer(const std::vector<std::string>& texts);

}  // namespace tavolin::hook
