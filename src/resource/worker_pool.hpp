// The shared work-stealing pool, sized once per process to the threads the
// system will let it start. The pool's own runtime ends the process when a
// worker cannot be started, so the number is found out first: a pool that
// cannot have all its threads runs with those it can have, down to the
// calling thread alone, and gives the same answers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavolin::resource {

// Threads left to the children the engine runs beside the pool: a git
// process with its output readers and its input feed.
inline constexpr size_t kChildThreadHeadroom = 4;

// Sizes the pool and starts its workers, on the first call of the process;
// later calls return at once. Never fails: a pool that cannot be sized runs
// on the calling thread.
void size_worker_pool();

// How many workers a pool that wants `wanted` of them may have when
// `startable` threads could be started (the headroom is kept back first) and
// `room` bytes of address space are left under a limit (UINT64_MAX without
// one): a worker's stack and its share of the allocator may take a quarter of it.
size_t affordable_workers(size_t wanted, size_t startable, uint64_t room, size_t stack_bytes);

}  // namespace tavolin::resource
