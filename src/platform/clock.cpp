#include "platform/clock.hpp"

#include <ctime>

namespace tavolin::platform {

std::optional<Instant> add_seconds(Instant from, uint64_t seconds) {
  using Rep = Clock::duration::rep;
  constexpr Rep kTicksPerSecond = Clock::period::den / Clock::period::num;
  const Rep max = Instant::max().time_since_epoch().count();
  const Rep base = from.time_since_epoch().count();
  if (seconds > static_cast<uint64_t>(max / kTicksPerSecond)) return std::nullopt;
  Rep ticks = static_cast<Rep>(seconds) * kTicksPerSecond;
  if (base > max - ticks) return std::nullopt;
  return from + Clock::duration(ticks);
}

uint32_t wall_clock_subsec_nanos() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<uint32_t>(now.tv_nsec);
}

}  // namespace tavolin::platform
