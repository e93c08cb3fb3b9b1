// The poll watch: with TAVOLIN_TEST_POLL_GAPS set, every budget poll notes
// where and when it ran, and the process writes to standard error when it
// ends: the instant of its last poll, the longest stretch without a poll
// between each pair of poll sites, and after the last stop of a run (a cancel
// or a passed deadline) the last time each site still polled. The stretches
// bound how late a stop is seen and the sites after it show what still runs,
// so this is how the benchmarks find the loops that need more polls; the last
// poll tells a test whether a cancel came after the run's last poll. Off, a
// poll pays one load of a flag. The switch is a benchmark's instrument, not a
// tuning knob, so it stays out of the declared settings (a strict run
// refuses it).
#pragma once

#include <source_location>
#include <string>
#include <vector>

namespace tavolin::resource::poll_watch {

bool enabled();
// Notes a poll at `site` on this thread.
void note(const std::source_location& site);
// Notes that a run has just stopped.
void note_stop();

struct Gap {
  std::string from;  // "file:line" of the thread's poll before
  std::string to;
  double ms = 0;
  bool pool_thread = false;  // a pool thread's stretch may hold time it sat idle
};

// The longest stretch per pair of sites, longest first.
std::vector<Gap> worst_gaps();

}  // namespace tavolin::resource::poll_watch
