/*
 * Works out how long a wait for a git child may last and which cancel flag can end it. The calling
 * thread's budget is asked first, then what the handle captured when it was made, then the
 * thread's own cancel flag. The request timeout is added to the present moment on each call, so it
 * starts again every time, while the hard deadline stays where it is.
 */
#include "git/watched_command.hpp"

#include "git/batch_reader.hpp"

namespace tavolin::git {
namespace {

ChildDeadline capped_deadline(const std::optional<platform::Instant>& hard_deadline, resource::CancelFlag cancel) {
  // A timeout too large to add to now leaves only the hard deadline (or none).
  std::optional<platform::Instant> deadline = platform::add_seconds(platform::now(), resource::request_timeout());
  if (hard_deadline && (!deadline || *hard_deadline < *deadline)) deadline = hard_deadline;
  return {deadline, std::move(cancel)};
}

}  // namespace

ChildDeadline current_child_deadline() {
  if (resource::BudgetHandle budget = resource::current_budget())
    return capped_deadline(budget->hard_deadline(), budget->cancel_flag());
  // No budget (a module function that runs git itself): the CancelToken scope's flag, if any.
  return capped_deadline(std::nullopt, resource::current_cancel_flag());
}

WatchedCommand::WatchedCommand(std::string root) : root_(std::move(root)) {
  if (resource::BudgetHandle budget = resource::current_budget()) {
    // Kept apart from the two values below, since a budget may have neither a hard deadline nor a
    // flag and must still count as captured.
    captured_ = true;
    captured_hard_deadline_ = budget->hard_deadline();
    captured_cancel_ = budget->cancel_flag();
  }
}

// Runs in the destructor's body, while the captured deadline and flag that child_deadline reads
// are still alive.
WatchedCommand::~WatchedCommand() { wait_child(*this); }

ChildDeadline child_deadline(const WatchedCommand& command) {
  if (resource::current_budget()) return current_child_deadline();
  if (command.captured_) return capped_deadline(command.captured_hard_deadline_, command.captured_cancel_);
  return current_child_deadline();
}

ChildDeadline child_hard_stop(const WatchedCommand& command) {
  if (resource::BudgetHandle budget = resource::current_budget()) return {budget->hard_deadline(), budget->cancel_flag()};
  if (command.captured_) return {command.captured_hard_deadline_, command.captured_cancel_};
  return {std::nullopt, resource::current_cancel_flag()};
}

void wait_child(WatchedCommand& command) {
  if (!command.worker) return;
  wait_with_deadline(std::move(command.worker), child_deadline(command));
}

}  // namespace tavolin::git
