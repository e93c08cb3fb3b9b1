// Independent git reads of one request run at the same time: each child's
// wall time is mostly git starting up, so reads that do not wait on one
// another need not wait in line. The reads keep their answers through the
// request's remembered outputs, where the caller's own later calls find them.
#pragma once

#include <functional>
#include <vector>

namespace tavolin::git {

// Runs every job, each but the last on a thread of its own that carries the
// calling thread's budget, request timeout and cancel flag, the last on the
// calling thread; returns when all have ended. When a thread cannot be
// started, its job and those after it run on the calling thread, one after
// another. Jobs must not throw.
void run_side_by_side(const std::vector<std::function<void()>>& jobs);

}  // namespace tavolin::git
