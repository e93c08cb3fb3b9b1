// How many threads the system lets this process start now: a resource limit
// (address space, a process-count limit) makes thread creation fail, and a
// pool that finds out while it grows can only end the process.
#pragma once

#include <cstddef>

namespace tavolin::platform {

// Starts up to `wanted` threads with stacks of `stack_bytes` (0: the system's
// default), holds them until all are started or one fails, ends them and
// returns how many were running side by side.
size_t startable_threads(size_t wanted, size_t stack_bytes);

}  // namespace tavolin::platform
