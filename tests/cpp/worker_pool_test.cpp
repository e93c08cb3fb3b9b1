// Sizing the shared pool: the workers it may have for the threads the system
// lets it start and the address space a limit leaves.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/threads.hpp"
#include "resource/worker_pool.hpp"

namespace tavolin::resource {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(WorkerPool, WorkersAreWhatTheThreadsAndTheAddressSpaceAfford) {
  struct Case {
    size_t wanted, startable;
    uint64_t room;
    size_t expected;
  };
  const size_t stack = 4 * kMiB;
  const Case cases[] = {
      {14, 18, UINT64_MAX, 14},  // no limit: the whole pool
      {14, 7, UINT64_MAX, 3},    // a process-count limit: the headroom is kept back first
      {14, 4, UINT64_MAX, 0},    // room for the headroom alone: the calling thread only
      {14, 0, UINT64_MAX, 0},    // no thread at all
      {14, 18, 650 * kMiB, 2},   // a quarter of the room, a stack and a heap a worker
      {14, 18, 100 * kMiB, 0},
      {0, 18, UINT64_MAX, 0},    // a one-core machine wants no workers
  };
  for (const Case& c : cases)
    EXPECT_EQ(affordable_workers(c.wanted, c.startable, c.room, stack), c.expected)
        << c.wanted << " " << c.startable << " " << c.room;
}

TEST(WorkerPool, ThreadsThatCanBeStartedAreCountedAndEnded) {
  EXPECT_EQ(platform::startable_threads(0, 0), 0u);
  EXPECT_EQ(platform::startable_threads(6, 0), 6u);
  EXPECT_EQ(platform::startable_threads(3, 4 * kMiB), 3u);
  // A size the system cannot give a stack is no thread.
  EXPECT_EQ(platform::startable_threads(3, 1), 0u);
}

}  // namespace
}  // namespace tavolin::resource
