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

// Only one writer moves the log: the size is read again under the lock.
void rotate_if_large(const std::string& dir, const std::string& log) {
  if (!larger_than_limit(log)) return;
  platform::Fd lock(::open((dir + "/hook.log.lock").c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return;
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
  rotate_if_large(*dir, log);
  platform::Fd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd) platform::write_all(fd.get(), formatted);
}

}  // namespace tavolin::hook
