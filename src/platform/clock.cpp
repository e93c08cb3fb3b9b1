/*
 * Adds to instants with overflow checks and reads the thread CPU and wall clocks.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace tavolin::platform {

std::optional<Instant> add_seconds(Instant from, uint64_t seconds) {
  using Rep = Clock::duration::rep;
  constexpr Rep kTicksPerSecond = Clock::period::den / Clock::period::num;
  const Rep max = Instant::max().time_since_epoch().count();
  const Rep base = from.time_since_epoch().count();
  // Dividing the maximum first keeps the multiplication below from overflowing.
  if (seconds > static_cast<uint64_t>(max / kTicksPerSecond)) return std::nullopt;
  Rep ticks = static_cast<Rep>(seconds) * kTicksPerSecond;
  // Written as a subtraction because base + ticks could itself overflow.
  if (base > max - ticks) return std::nullopt;
  return from + Clock::duration(ticks);
}

std::optional<std::chrono::nanoseconds> thread_cpu_time() {
  timespec spent{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent) != 0) return std::nullopt;
  return std::chrono::seconds{spent.tv_sec} + std::chrono::nanoseconds{spent.tv_nsec};
}

uint32_t wall_subsec_nanos() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_now().time_since_epoch()).count();
  // The remainder of a negative count is negative or zero, and the unsigned cast would make it
  // huge.
  return since_epoch < 0 ? 0 : static_cast<uint32_t>(since_epoch % 1000000000);
}

}  // namespace tavolin::platform
