// Independent git reads of one request run at the same time: each child's
// wall time is mostly git starting up, so reads that do not wait on one
// another need not wait in line. The reads keep their answers through the
// request's remembered outputs, where the caller's own later calls find them.
// Reads only later stages need may run in the background while the request
// goes on; an ask of a read still running waits for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "resource/run_budget.hpp"

namespace tavolin::git {

// Runs every job, each but the last on a thread of its own that carries the
// calling thread's budget, request timeout and cancel flag, the last on the
// calling thread; returns when all have ended. When a thread cannot be
// started, its job and those after it run on the calling thread, one after
// another. Jobs must not throw.
void run_side_by_side(const std::vector<std::function<void()>>& jobs);

// The background reads of the request whose budget is current where it is
// made (none without a budget, nor inside another scope of that budget): it
// joins them on leaving, so no read outlives the request. A stop ends their
// children as it ends every child of the request.
class BackgroundReads {
 public:
  BackgroundReads();
  ~BackgroundReads();
  BackgroundReads(const BackgroundReads&) = delete;
  BackgroundReads& operator=(const BackgroundReads&) = delete;

 private:
  resource::BudgetHandle budget_;
};

// Starts each job on a thread of its own, with the calling thread's context,
// in the current budget's BackgroundReads, and returns once each has asked
// for its first remembered output (or ended), so that a later ask of that
// output waits for it instead of reading it again. A job whose thread cannot
// be started is left to the stage that asks for its answer. False, with
// nothing started, when the budget has no BackgroundReads. Jobs must not throw.
bool start_in_background(const std::vector<std::function<void()>>& jobs);

// Held around the read of a remembered output of the current budget while it
// has BackgroundReads: waits while another thread reads `key`, then marks it
// as read by this thread until destroyed. The holder looks for the answer
// again after making it and keeps its own answer before destroying it.
class InFlightRead {
 public:
  explicit InFlightRead(const std::string& key);
  ~InFlightRead();
  InFlightRead(const InFlightRead&) = delete;
  InFlightRead& operator=(const InFlightRead&) = delete;

 private:
  const resource::RunBudget* budget_ = nullptr;
  std::string key_;
};

}  // namespace tavolin::git
