/*
 * Builds the JSON answers of a hook call and the fixed sentences that go into them. Answers that
 * carry context pass through answer_json, where a requested denial is written or dropped according
 * to the event; the self-staging denial writes its own object because it has no context to add.
 * Search texts are made one at a time and joined into a single answer at the end. Some builders
 * also set the outcome in the caller's log record, so they must run before that record is written
 * out.
 */
#include "hook/answers.hpp"

#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace tavolin::hook {
namespace {

constexpr std::string_view kGateReasonStart = "tavolin impact gate: this change was not reviewed yet. ";
constexpr std::string_view kGateReasonEnd = "\nRun the same command again to proceed.";
constexpr std::string_view kSelfStagingReason =
    "tavolin's strict gate reviews the index a commit records, so it does not run a commit that stages for itself. "
    "Run the staging (`git add`, `git rm`, ...) as its own command, then `git commit` without paths, `-a`, `-i` or "
    "`--pathspec-from-file`.";

std::string_view event_name(bool post_event) { return post_event ? "PostToolUse" : "PreToolUse"; }

// Every tag other than the two tested gets the subshell wording, so a new tag needs its own line
// here to be explained correctly.
std::string not_analysed_reason(std::string_view tag) {
  if (tag == "unresolved-dir") return "it changes into a directory the hook cannot resolve";
  if (tag == "incomplete") return "git could not list the change it would review in time";
  return "its git runs inside a subshell, eval or command substitution";
}

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

std::string answer_json(bool post_event, std::string_view text, bool deny) {
  std::string out;
  util::JsonWriter writer(out);
  writer.begin_object().key("hookSpecificOutput").begin_object();
  writer.key("hookEventName").string(event_name(post_event));
  writer.key("additionalContext").string(text);
  // After a PostToolUse event the command has already run, so `deny` has no effect there and the
  // text goes out as context alone.
  if (deny && !post_event) {
    writer.key("permissionDecision").string("deny");
    writer.key("permissionDecisionReason")
        .string(std::string(kGateReasonStart) + std::string(text) + std::string(kGateReasonEnd));
  }
  writer.end_object().end_object();
  return out;
}

std::string gate_answer(bool gate, bool post_event, HookLogLine& log, const Review& review) {
  // A partial review is still shown in full, but it does not hold the command back even in gate
  // mode.
  const bool deny = gate && !review.partial;
  if (deny) log.outcome = "denied";
  return answer_json(post_event, review.text, deny);
}

std::string not_analysed_answer(bool post_event, std::string_view tag, HookLogLine& log) {
  log.outcome = std::string(tag);
  return answer_json(post_event,
                     "tavolin did not analyse this command: " + not_analysed_reason(tag) +
                         ". Run `tavolin <repo> --diff --mode impact` in that repository before going on.",
                     false);
}

std::string nothing_reached_answer(bool post_event, HookLogLine& log) {
  log.outcome = "empty";
  const std::string subject = log.range ? *log.range : std::string("this change");
  return answer_json(post_event, "tavolin: " + subject + " reaches nothing outside the diff.", false);
}

std::string reminder_text(bool post_event, std::string_view stored_report) {
  // Trimming comes before the empty test, so a stored report of nothing but white space reads
  // "reviewed earlier" instead of ending in a bare colon.
  const std::string_view report = util::trim_white(stored_report);
  const std::string what =
      report.empty() ? std::string("reviewed earlier") : "shown earlier in this session: " + std::string(report);
  return "tavolin: this command " + std::string(post_event ? "recorded" : "records") + " a change whose impact was " +
         what + ". Those callers still apply; confirm they were checked before going on.";
}

std::string self_staging_denial() {
  std::string out;
  util::JsonWriter writer(out);
  writer.begin_object().key("hookSpecificOutput").begin_object();
  writer.key("hookEventName").string("PreToolUse");
  writer.key("permissionDecision").string("deny");
  writer.key("permissionDecisionReason").string(kSelfStagingReason);
  writer.end_object().end_object();
  return out;
}

std::string reported_name_text(std::string_view name, std::string_view report) {
  return "You searched for " + ticked(name) +
         ", which the pending change edits; tavolin already analysed what references it:\n" + std::string(report);
}

std::string cosmetic_edit_text(std::string_view name) {
  return "tavolin: " + ticked(name) +
         " is edited by the pending change only in comments, formatting or position, which no caller sees, so its "
         "callers were not traced; " +
         ticked("tavolin . --symbol " + std::string(name)) + " lists them.";
}

std::string no_caller_text(std::string_view name) {
  return "tavolin: " + ticked(name) +
         " is edited by the pending change, and no resolved static caller outside the diff was found in the "
         "analysed scope.";
}

// An empty list still yields an answer, with an empty "additionalContext"; a caller that wants
// silence has to check the list first.
std::string search_answer(const std::vector<std::string>& texts) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The separator goes before every text but the first, so the joined context gains no newline
    // at its end.
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return answer_json(true, joined, false);
}

}  // namespace tavolin::hook
