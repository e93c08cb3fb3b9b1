// The monotonic clock behind every deadline and timing, and the one reading
// of the wall clock that temporary names use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tavolin::platform {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline Instant now() { return Clock::now(); }

// from + seconds, or nothing when the sum does not fit the clock's range.
std::optional<Instant> add_seconds(Instant from, uint64_t seconds);

// The wall clock's nanoseconds within the current second (0 before 1970),
// for names that must differ between processes.
uint32_t wall_clock_subsec_nanos();

// Milliseconds between two instants, as a float.
inline double elapsed_ms(Instant from, Instant to = now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace tavolin::platform
