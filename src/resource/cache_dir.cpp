#include "resource/cache_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include "env/env.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

namespace tavolin::resource {
namespace {

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The configured base: the first cache variable with an absolute value, else HOME's ".cache".
std::optional<std::string> configured_base() {
  for (const char* name : {"TAVOLIN_CACHE_DIR", "XDG_CACHE_HOME", "LOCALAPPDATA"}) {
    std::optional<std::string> value = env::raw_value(name);
    if (value && is_absolute(*value)) return value;
  }
  std::optional<std::string> home = env::raw_value("HOME");
  if (home && is_absolute(*home)) return pathutil::to_backslashes(*home, ".cache");
  return std::nullopt;
}

// The probe's name is the same for every thread of the process: without
// taking turns, one thread's delete removes another's probe and that thread
// wrongly falls back to the temporary directory.
std::mutex probe_turn;

bool probe_writes(const std::string& dir) {
  const std::lock_guard<std::mutex> turn(probe_turn);
  const std::string probe = dir + "/.probe-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(probe.c_str()) == 0;
}

}  // namespace

std::optional<std::string> cache_dir() {
  if (std::optional<std::string> base = configured_base()) {
    std::string dir = pathutil::to_backslashes(*base, "tavolin");
    if (cache_dir_usable(dir)) return dir;
  }
  std::string fallback =
      pathutil::to_backslashes(platform::temp_directory(), "tavolin-" + std::to_string(::geteuid()));
  if (cache_dir_usable(fallback)) return fallback;
  return std::nullopt;
}

bool cache_dir_usable(const std::string& dir) {
  return platform::create_directories(dir) && platform::is_private_directory(dir) && probe_writes(dir);
}

}  // namespace tavolin::resource
