#include "hook/respond.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "pathutil/pathutil.hpp"
#include "hook/answers.hpp"
#include "hook/classify.hpp"
#include "hook/landed.hpp"
#include "hook/records.hpp"
#include "hook/repository.hpp"
#include "hook/review_worker.hpp"
#include "hook/search_events.hpp"
#include "hook/snapshot.hpp"
#include "hook/trigger_analysis.hpp"
#include "hook/worker_wait.hpp"
#include "platform/files.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::hook {
namespace {

constexpr std::array<std::string_view, 5> kLandingActions = {"commit", "merge", "cherry-pick", "revert", "push"};

bool is_landing_action(std::string_view action) {
  return std::find(kLandingActions.begin(), kLandingActions.end(), action) != kLandingActions.end();
}

bool is_not_analysed_tag(std::string_view tag) { return tag == "unsupported-syntax" || tag == "unresolved-dir"; }
// A review that could not be completed: answered at both events, never silent.
constexpr std::string_view kIncomplete = "incomplete";

// The call's deadline has passed: the command's scan may have stopped part
// way, so no verdict rests on it and the call ends as a timeout.
bool out_of_time() {
  const resource::BudgetHandle budget = resource::current_budget();
  return budget && budget->deadline() && platform::now() >= *budget->deadline();
}

std::optional<std::string> toplevel(const std::string& dir) {
  return git_stdout(dir, {"rev-parse", "--show-toplevel"});
}

// Stores the Before record of the repositories the command touches: nothing
// when stored, else why not ("unsupported-syntax", "not-git", "unresolved-dir", "error:record").
std::optional<std::string> store_landing_snapshot(std::string_view command, const HookInput& input, HookLogLine& log) {
  if (find_landing_command(command)) return "unsupported-syntax";
  std::optional<std::string> base = input_cwd(input);
  if (!base) return "not-git";
  std::optional<std::vector<Before>> snapshots = landing_snapshots(command, *base);
  if (!snapshots) return "unresolved-dir";
  if (snapshots->empty()) return "not-git";
  log.detail = snapshots->front().root;
  std::optional<std::string> record = write_before_record(*snapshots);
  if (!record) return "error:record";
  write_seen_record(hashed_key(command, log.session), *record);
  return std::nullopt;
}

bool classifies_as_commit(std::string_view command) {
  std::optional<Classification> found = classify_invocation(command, false);
  return found && std::holds_alternative<CommitTrigger>(found->trigger);
}

bool stages_for_itself(std::string_view command) {
  std::optional<Classification> found = classify_invocation(command, false);
  if (!found) return false;
  const auto* commit = std::get_if<CommitTrigger>(&found->trigger);
  return commit != nullptr && !commit->index_only;
}

// An earlier review of the same change that was shown whole: silence, a reminder, or the nothing-reached answer.
Response recall_shown(const ReviewPlan& plan, const ShownReport& shown, bool post_event, HookLogLine& log) {
  const bool landed = std::holds_alternative<LandedTrigger>(plan.trigger);
  if (!shown.text.empty()) {
    if (post_event && !landed) return silence("seen");
    write_seen_record(plan.rec_name, "");
    log.outcome = "reminder";
    return answer(answer_json(post_event, reminder_text(post_event, shown.text), false));
  }
  if (!post_event) write_seen_record(plan.rec_name, "");
  if (landed) return answer(nothing_reached_answer(post_event, log));
  return silence("empty");
}

// Runs the review worker and waits for its reply: a review, "empty", or a failure tag.
WorkerReply run_review_worker(const ReviewPlan& plan, bool post_event, platform::Instant start) {
  auto [sender, receiver] = util::make_channel<WorkerReply>();
  start_detached([request = ReviewRequest{plan.root, plan.range, plan.trigger, post_event, std::move(sender)}]() mutable {
    compose_review(std::move(request));
  });
  auto reply = wait_for_reply(std::move(receiver), start);
  if (auto* outcome = std::get_if<std::string>(&reply)) return std::move(*outcome);
  return std::move(std::get<WorkerReply>(reply));
}

Response handle_plan_or_outcome(PlanOrOutcome result, bool post_event, bool gate, platform::Instant start,
                                HookLogLine& log) {
  if (out_of_time()) return silence("timeout");
  if (auto* plan = std::get_if<ReviewPlan>(&result)) return handle_review_plan(*plan, post_event, gate, start, log);
  if (std::get<std::string>(result) == kIncomplete) return answer(not_analysed_answer(post_event, kIncomplete, log));
  return silence(std::get<std::string>(std::move(result)));
}

// PreToolUse of a landing command: its snapshot, then the end of the call unless a review may be due now.
std::optional<Response> before_landing(std::string_view command, const HookInput& input, bool gate, HookLogLine& log) {
  const std::optional<std::string> failure = store_landing_snapshot(command, input, log);
  if (out_of_time()) return silence("timeout");
  if (failure && is_not_analysed_tag(*failure)) return answer(not_analysed_answer(false, *failure, log));
  if (failure == "error:record") return silence("error:record");
  const bool review_now = (gate && classifies_as_commit(command)) || command.find("gh pr create") != std::string_view::npos;
  if (!failure && !review_now) return silence("recorded");
  return std::nullopt;
}

// PostToolUse of a landing command: the review of what it landed, unless nothing was recorded or landed.
std::optional<Response> after_landing(std::string_view command, bool gate, platform::Instant start, HookLogLine& log) {
  PlanOrOutcome landed = detect_landed_commits(command, log);
  const auto* outcome = std::get_if<std::string>(&landed);
  if (outcome != nullptr && (*outcome == "nothing-landed" || *outcome == "no-record")) return std::nullopt;
  return handle_plan_or_outcome(std::move(landed), true, gate, start, log);
}

Response handle_command(const HookInput& input, bool post_event, bool gate, platform::Instant start,
                        HookLogLine& log) {
  const std::string command = input_text(input, {"tool_input", "command"}).value_or("");
  const bool landing = landing_subcommand(command);
  if (landing && !post_event)
    if (std::optional<Response> done = before_landing(command, input, gate, log)) return std::move(*done);
  if (landing && post_event)
    if (std::optional<Response> done = after_landing(command, gate, start, log)) return std::move(*done);
  if (!post_event && gate && stages_for_itself(command)) {
    if (out_of_time()) return silence("timeout");
    log.outcome = "denied";
    return answer(self_staging_denial());
  }
  PlanOrOutcome analysed = analyse_command(input, post_event, log);
  if (const auto* outcome = std::get_if<std::string>(&analysed);
      outcome && is_not_analysed_tag(*outcome) && !post_event && landing)
    return answer(not_analysed_answer(post_event, *outcome, log));
  return handle_plan_or_outcome(std::move(analysed), post_event, gate, start, log);
}

}  // namespace

std::optional<std::vector<Before>> landing_snapshots(std::string_view command, const std::string& base) {
  std::vector<std::string> dirs{base};
  for (const Invocation& invocation : split_invocations(command)) {
    if (!is_landing_action(invocation.action)) continue;
    if (invocation.dir_unresolved) return std::nullopt;
    dirs.push_back(invocation.dir ? pathutil::to_backslashes(base, *invocation.dir) : base);
  }
  // Each directory asks git once however many invocations run there, one
  // that is not a directory (where git could not run) not at all, and the
  // asking ends at the call's deadline; a root's snapshot is taken as soon as
  // it is found, so the roots found before the deadline keep theirs.
  const resource::BudgetHandle budget = resource::current_budget();
  std::unordered_set<std::string> asked;
  pathutil::PathSet seen;
  std::vector<Before> snapshots;
  for (const std::string& dir : dirs) {
    if (!asked.insert(dir).second) continue;
    if (std::optional<platform::FileStatus> status = platform::file_status(dir); !status || !status->directory)
      continue;
    if (budget && !budget->poll()) break;
    std::optional<std::string> root = toplevel(dir);
    if (!root || !seen.insert(*root)) continue;
    if (std::optional<Before> snapshot = take_snapshot(*root)) snapshots.push_back(std::move(*snapshot));
  }
  return snapshots;
}

Response handle_review_plan(const ReviewPlan& plan, bool post_event, bool gate, platform::Instant start, HookLogLine& log) {
  const bool landed = std::holds_alternative<LandedTrigger>(plan.trigger);
  if (!post_event && seen_record_is_fresh(plan.rec_name, kSessionRecordMaxAge)) return silence("seen");
  if (plan.shown && !plan.shown->partial) return recall_shown(plan, *plan.shown, post_event, log);
  const uint32_t attempts = read_attempts(plan.try_name);
  if (attempts >= 2) return silence("retry-exhausted");
  write_seen_record(plan.try_name, std::to_string(attempts + 1));

  WorkerReply reply = run_review_worker(plan, post_event, start);
  const Review* review = std::get_if<Review>(&reply);
  if (review == nullptr && std::get<std::string>(reply) != "empty") return silence(std::get<std::string>(reply));
  if (review != nullptr)
    record_shown_report(plan.id_name, review->detail, review->partial);
  else
    write_seen_record(plan.id_name, "");
  if (review == nullptr || !review->partial) remove_seen_record(plan.try_name);
  if (!post_event) write_seen_record(plan.rec_name, "");

  if (review != nullptr) return answer(gate_answer(gate, post_event, log, *review));
  if (post_event && !landed) return silence("empty");
  return answer(nothing_reached_answer(post_event, log));
}

Response respond(bool post_event, std::string_view input, bool gate, platform::Instant start, HookLogLine& log) {
  std::optional<HookInput> parsed = parse_input(input);
  if (!parsed) return silence("error:payload");
  if (std::optional<std::string> session = input_text(*parsed, {"session_id"})) log.session = std::move(session);
  if (post_event)
    if (std::optional<SearchQuery> search = detect_search(*parsed))
      return out_of_time() ? silence("timeout") : handle_search(*search, *parsed, log, start);
  return handle_command(*parsed, post_event, gate, start, log);
}

}  // namespace tavolin::hook
