#include "hook/call.hpp"

#include <chrono>

#include "hook/respond.hpp"
#include "resource/limits.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::hook {
namespace {

// What the log shows: the silence's tag, else the outcome an answer noted, else "shown".
std::string logged_outcome(const Response& response, const HookLogLine& log) {
  if (!response.answer) return response.outcome;
  return log.outcome.value_or("shown");
}

void log_call(const HookLogLine& log, bool post_event, std::string_view outcome, platform::Instant start) noexcept {
  try {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(platform::now() - start).count();
    append_log_line(format_log_line(log, post_event, outcome, static_cast<uint64_t>(std::max<int64_t>(elapsed, 0)),
                                    platform::wall_now()));
  } catch (...) {
    // A log line that cannot be written costs only the line.
  }
}

}  // namespace

std::optional<std::string> hook_call(bool post_event, std::string_view input, bool gate) noexcept {
  const platform::Instant start = platform::now();
  HookLogLine log;
  Response response = silence("");
  try {
    resource::BudgetScope budget(resource::RunBudget::create(resource::ResourceLimits::from_env(kHookCallSeconds),
                                                             kHookCallSeconds));
    response = respond(post_event, input, gate, start, log);
  } catch (...) {
    // An internal failure is silence; the log shows what the call had noted.
    response = Response{std::nullopt, log.outcome.value_or("shown")};
  }
  log_call(log, post_event, logged_outcome(response, log), start);
  return std::move(response.answer);
}

}  // namespace tavolin::hook
