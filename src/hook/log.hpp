// The hook log: one line per hook call in "hook.log" of the cache directory,
// the only place where the outcome of a silent call shows. The file is moved
// to "hook.log.1" once it grows past 4 MiB, so at most two logs exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace tavolin::hook {

inline constexpr uint64_t kLogRotateBytes = 4194304;

// What one call recognised, filled as the call goes; an unset field logs as "-".
struct HookLogLine {
  std::optional<std::string> session;  // the input's "session_id"
  std::optional<std::string> trigger;  // "grep", "commit", "pr", "inspect" or a landing word
  std::optional<std::string> range;    // the diff range the review planning used
  std::optional<std::string> detail;   // the repository root the call worked in
  std::optional<std::string> outcome;  // set while an answer is produced
};

// The eight space-separated fields and "\n": wall seconds (0 before 1970),
// clipped session, event, trigger, range, outcome, milliseconds + "ms", and
// the detail (lossy text, "\n" and "\r" as "?").
std::string format_log_line(const HookLogLine& line, bool post_event, std::string_view outcome,
                            uint64_t duration_ms, platform::WallTime at);

// The line of an entry found where the hook keeps its own files but not made
// by it (a link, a directory others can write to): the same eight fields,
// with "-" for session, event, trigger and range, "foreign" as the outcome,
// "0ms" and the entry's path as the detail.
std::string format_foreign_line(std::string_view path, platform::WallTime at);

// Appends the formatted line to the log with one write, after moving a log
// above kLogRotateBytes to "hook.log.1" (decided again under a lock, so
// concurrent writers rotate once). Without a cache directory nothing is
// written; every failure is ignored. Neither the log nor its lock is opened
// when it is anything but a regular file (a FIFO there would block the call);
// such a lock gets a foreign line, such a log no line at all.
void append_log_line(std::string_view formatted);

}  // namespace tavolin::hook
