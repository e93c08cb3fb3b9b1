// The monotonic clock behind every deadline and timing, and the wall clock
// for the few places that ask for wall time.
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

// The CPU time the calling thread has used, or nothing when it cannot be
// read: what a bound on work measures so that a busy host never changes
// its outcome.
std::optional<std::chrono::nanoseconds> thread_cpu_time();

// Milliseconds between two instants, as a float.
inline double elapsed_ms(Instant from, Instant to = now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace tavolin::platform

namespace tavolin::platform {

// The wall clock, only where wall time is asked for (file ages, cache sweeps).
using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

inline WallTime wall_now() { return WallClock::now(); }

// Nanoseconds within the current second of the wall clock; 0 before 1970.
uint32_t wall_subsec_nanos();

}  // namespace tavolin::platform
