/*
 * Measures the time between successive polls of each thread and reports it when the process ends.
 * note hands the thread's previous poll and the new one to a single shared Watch, which keeps the
 * longest gap per pair of sites and the last poll of each site after a stop. Nothing here tests
 * enabled() before recording, so that choice lies with the caller.
 */
#include "resource/poll_watch.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "env/env.hpp"
#include "platform/clock.hpp"

namespace tavolin::resource::poll_watch {
namespace {

// Below the source folder, so that sites read like "edges/run.cpp:75".
std::string site_name(const char* file, unsigned line) {
  std::string_view path(file);
  // The last "/src/" counts and 5 is its length; a path without it is kept whole.
  if (auto src = path.rfind("/src/"); src != std::string_view::npos) path.remove_prefix(src + 5);
  return std::string(path) + ":" + std::to_string(line);
}

// A null file marks a thread that has not polled yet.
struct LastPoll {
  const char* file = nullptr;
  unsigned line = 0;
  platform::Instant at;
};

class Watch {
 public:
  // Without a poll there is nothing to report, and print relies on last_poll_ being set.
  ~Watch() {
    if (last_poll_) print();
  }

  void stop(platform::Instant now) {
    std::lock_guard lock(mutex_);
    stopped_at_ = now;
    // Times are relative to the latest stop, so those of an earlier one are dropped.
    after_stop_.clear();
  }

  // A thread's first poll (no `before`) only counts after a stop.
  void record(const LastPoll& before, const std::source_location& site, platform::Instant now) {
    const double ms = platform::elapsed_ms(before.at, now);
    // Slot 0 is by default kept for the thread that entered the arena, and a thread outside any
    // arena gets a negative index.
    const bool pool = tbb::this_task_arena::current_thread_index() > 0;
    std::lock_guard lock(mutex_);
    // Threads read the clock before they take the lock, so a later arrival can carry an earlier
    // instant.
    if (!last_poll_ || *last_poll_ < now) last_poll_ = now;
    if (stopped_at_) after_stop_[site_name(site.file_name(), site.line())] = platform::elapsed_ms(*stopped_at_, now);
    if (!before.file) return;
    auto key = std::make_pair(site_name(before.file, before.line), site_name(site.file_name(), site.line()));
    Gap& gap = gaps_[key];
    // Gaps of 3, 9 and 5 ms for one pair leave 9, with the pool flag of that poll.
    if (ms > gap.ms) gap = {key.first, key.second, ms, pool};
  }

  std::vector<Gap> worst() const {
    std::lock_guard lock(mutex_);
    std::vector<Gap> all;
    for (const auto& [key, gap] : gaps_) all.push_back(gap);
    std::ranges::sort(all, [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
    return all;
  }

 private:
  // Must run without mutex_ held, because worst() locks it and the mutex is not recursive.
  void print() const {
    // On the clock of the caller's own monotonic timer, so that it can tell a
    // cancel that came after every poll from one a poll should have seen.
    const double last_poll_s = std::chrono::duration<double>(last_poll_->time_since_epoch()).count();
    std::fprintf(stderr, "last poll at %.6f s on the monotonic clock\n", last_poll_s);
    std::fprintf(stderr, "poll gaps (longest stretch without a poll, ms; * on a pool thread)\n");
    for (const Gap& gap : worst())
      std::fprintf(stderr, "  %10.1f%s  %s -> %s\n", gap.ms, gap.pool_thread ? "*" : " ", gap.from.c_str(),
                   gap.to.c_str());
    if (after_stop_.empty()) return;
    // Putting the time first makes the sort chronological, so the site that polled longest after
    // the stop comes last.
    std::vector<std::pair<double, std::string>> sites;
    for (const auto& [site, ms] : after_stop_) sites.emplace_back(ms, site);
    std::ranges::sort(sites);
    std::fprintf(stderr, "polls after the last stop (ms after it, last poll per site)\n");
    for (const auto& [ms, site] : sites) std::fprintf(stderr, "  after %10.1f  %s\n", ms, site.c_str());
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Gap> gaps_;
  std::optional<platform::Instant> stopped_at_;
  std::optional<platform::Instant> last_poll_;
  std::map<std::string, double> after_stop_;
};

// Built at first use; its destruction at normal process exit prints the report.
Watch& watch() {
  static Watch w;
  return w;
}

}  // namespace

bool enabled() {
  // Read once, so a later change to the environment has no effect.
  static const bool on = env::raw_value("TAVOLIN_TEST_POLL_GAPS").has_value();
  return on;
}

void note(const std::source_location& site) {
  // One per thread, so a gap never spans two threads; record must see the old value before it is
  // overwritten.
  thread_local LastPoll last;
  const platform::Instant now = platform::now();
  watch().record(last, site, now);
  last = {site.file_name(), site.line(), now};
}

void note_stop() { watch().stop(platform::now()); }

std::vector<Gap> worst_gaps() { return watch().worst(); }

}  // namespace tavolin::resource::poll_watch
