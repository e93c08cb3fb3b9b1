#include "hook/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "hook/records.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "resource/cache_dir.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

std::string field(const std::optional<std::string>& value) { return value ? *value : std::string("-"); }

std::string session_field(const std::optional<std::string>& session) {
  std::string clipped = session ? clip_text(*session) : std::string();
  return clipped.empty() ? std::string("-") : clipped;
}

std::string detail_field(const std::optional<std::string>& detail) {
  if (!detail) return "-";
  std::string text = util::lossy_utf8(*detail);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = '?';
  return text;
}

uint64_t unix_seconds(platform::WallTime at) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

bool larger_than_limit(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kLogRotateBytes;
}

// One of the log's own files, opened for writing without waiting: a FIFO
// planted under its name would block a plain open (and the call) for ever.
// Anything but a regular file there is not ours and stays unopened.
platform::Fd open_own_file(const std::string& path, int flags) {
  platform::Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st{};
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) return {};
  return fd;
}

bool is_foreign(const std::string& path) {
  std::optional<platform::EntryKind> kind = platform::entry_kind(path);
  return kind && *kind != platform::EntryKind::File;
}

// Only one writer moves the log: the size is read again under the lock. A
// foreign lock leaves the log where it is and gets a line of its own.
void rotate_if_large(const std::string& dir, const std::string& log, std::string& lines) {
  if (!larger_than_limit(log)) return;
  const std::string lock_path = dir + "/hook.log.lock";
  platform::Fd lock = open_own_file(lock_path, 0);
  if (!lock) {
    if (is_foreign(lock_path)) lines.insert(0, format_foreign_line(lock_path, platform::wall_now()));
    return;
  }
  if (::flock(lock.get(), LOCK_EX) != 0) return;
  if (larger_than_limit(log)) platform::rename_file(log, dir + "/hook.log.1");
  ::flock(lock.get(), LOCK_UN);
}

}  // namespace

std::string format_log_line(const HookLogLine& line, bool post_event, std::string_view outcome,
                            uint64_t duration_ms, platform::WallTime at) {
  std::string text = std::to_string(unix_seconds(at));
  text += ' ' + session_field(line.session);
  text += post_event ? " PostToolUse" : " PreToolUse";
  text += ' ' + field(line.trigger);
  text += ' ' + field(line.range);
  text += ' ' + std::string(outcome);
  text += ' ' + std::to_string(duration_ms) + "ms";
  text += ' ' + detail_field(line.detail);
  text += '\n';
  return text;
}

std::string format_foreign_line(std::string_view path, platform::WallTime at) {
  return std::to_string(unix_seconds(at)) + " - - - - foreign 0ms " + detail_field(std::string(path)) + "\n";
}

void append_log_line(std::string_view formatted) {
  std::optional<std::string> dir = resource::cache_dir();
  if (!dir) return;
  const std::string log = *dir + "/hook.log";
  std::string lines(formatted);
  rotate_if_large(*dir, log, lines);
  platform::Fd fd = open_own_file(log, O_APPEND);
  if (fd) platform::write_all(fd.get(), lines);
}

}  // namespace tavolin::hook
