#include "resource/worker_pool.hpp"

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.hpp"
#include "platform/memory.hpp"
#include "platform/threads.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::resource {
namespace {

// How long the first call waits for the workers to come up.
constexpr std::chrono::milliseconds kWarmUpWait{200};
// The address space a thread's first allocation sets aside (the C
// allocator's per-thread heap), and the share of the room the pool may take.
constexpr uint64_t kThreadHeapBytes = uint64_t{64} << 20;
constexpr uint64_t kRoomShare = 4;

// The address space left under the limit, UINT64_MAX without one.
uint64_t address_room() {
  const uint64_t limit = platform::address_space_limit();
  if (limit == UINT64_MAX) return UINT64_MAX;
  const uint64_t used = platform::mapped_bytes();
  return limit > used ? limit - used : 0;
}

// Runs one task on each of `threads` threads at once, so that the pool
// starts its workers now, while the threads were shown to be startable, and
// each thread's engine state is made before any work needs memory. The
// early arrivals sleep rather than spin, so a busy machine's scheduler has
// the cores free for the threads still starting.
void start_workers(size_t threads) {
  std::mutex mutex;
  std::condition_variable all_arrived;
  size_t arrived = 0;
  const platform::Instant until = platform::now() + kWarmUpWait;
  auto arrive = [&] {
    (void)current_budget();
    std::unique_lock lock(mutex);
    if (++arrived == threads) {
      all_arrived.notify_all();
      return;
    }
    all_arrived.wait_until(lock, until, [&] { return arrived >= threads; });
  };
  tbb::task_group group;
  for (size_t i = 0; i < threads; ++i) group.run(arrive);
  group.wait();
}

// The pool's bound, kept (and reachable) for the life of the process.
tbb::global_control* pool_bound = nullptr;

void bound_pool(size_t threads) {
  pool_bound = new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
}

void size_pool_now() {
  const size_t wanted = static_cast<size_t>(std::max(1, tbb::info::default_concurrency())) - 1;
  const size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  const uint64_t room = address_room();
  const size_t startable = platform::startable_threads(wanted + kChildThreadHeadroom, stack);
  const size_t workers = affordable_workers(wanted, startable, room, stack);
  if (workers < wanted) bound_pool(workers + 1);
  if (workers > 0) start_workers(workers + 1);
}

}  // namespace

size_t affordable_workers(size_t wanted, size_t startable, uint64_t room, size_t stack_bytes) {
  size_t workers = std::min(wanted, startable > kChildThreadHeadroom ? startable - kChildThreadHeadroom : 0);
  if (room != UINT64_MAX) workers = std::min<uint64_t>(workers, room / kRoomShare / (stack_bytes + kThreadHeapBytes));
  return workers;
}

void size_worker_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      size_pool_now();
    } catch (...) {
      // Without room even to size it, the pool keeps to the calling thread.
      try {
        if (pool_bound == nullptr) bound_pool(1);
      } catch (...) {
      }
    }
  });
}

}  // namespace tavolin::resource
