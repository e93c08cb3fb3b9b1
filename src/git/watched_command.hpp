// The deadline and cancel flag that bound a child process of the current
// request, and WatchedCommand, the handle of the long-lived git object reader:
// it captures the creating thread's hard deadline and cancel flag so that
// reads from threads without a budget are still bounded.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::git {

struct BatchWorker;

struct ChildDeadline {
  std::optional<platform::Instant> deadline;  // absent only when now + the request timeout does not fit
  resource::CancelFlag cancel;                // may be empty

  // A view for waiting; valid while this record lives.
  platform::Watch watch() const { return {deadline, cancel.get()}; }
};

// For a child started on this thread: now + the thread's request timeout,
// capped by the current budget's hard deadline, and that budget's flag (with
// no budget, the flag of the thread's CancelToken scope, if any).
ChildDeadline current_child_deadline();

class WatchedCommand {
 public:
  // Captures the hard deadline and cancel flag of the thread's current budget, if any.
  explicit WatchedCommand(std::string root);
  // Discards the worker under the child deadline.
  ~WatchedCommand();
  WatchedCommand(const WatchedCommand&) = delete;
  WatchedCommand& operator=(const WatchedCommand&) = delete;

  const std::string& root() const { return root_; }

  // The running reader child, none until the first read.
  std::unique_ptr<git::BatchWorker> worker;

 private:
  friend ChildDeadline child_deadline(const WatchedCommand& command);
  friend ChildDeadline child_hard_stop(const WatchedCommand& command);
  std::string root_;
  bool captured_ = false;
  std::optional<platform::Instant> captured_hard_deadline_;
  resource::CancelFlag captured_cancel_;
};

// The current budget's hard deadline and flag when one is installed, else the
// handle's captured ones, else the thread's CancelToken flag; the deadline is
// now + the request timeout, capped.
ChildDeadline child_deadline(const WatchedCommand& command);

// What of child_deadline never moves: the hard deadline and the flag (no
// request timeout), so a stop it shows holds for every later child_deadline.
ChildDeadline child_hard_stop(const WatchedCommand& command);

// Takes the worker out of the handle and discards it under child_deadline;
// the handle stays usable (a later read starts a new worker).
void wait_child(WatchedCommand& command);

}  // namespace tavolin::git
