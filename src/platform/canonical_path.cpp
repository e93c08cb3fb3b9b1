#include "platform/canonical_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

namespace tavolin::platform {
namespace {

std::error_code system_error(int code) { return std::error_code(code, std::system_category()); }

Result<std::string, std::error_code> resolved_by_library(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return make_err(system_error(errno));
  return std::string(resolved.get());
}

// The name the kernel gives an opened descriptor: one walk of the path
// instead of realpath's readlink of every prefix. Nothing where that name is
// not a plain absolute path (no process file system, a deleted entry).
std::optional<std::string> name_of_descriptor(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
  std::string name(buffer, static_cast<size_t>(n));
  if (name.ends_with(" (deleted)")) return std::nullopt;
  return name;
}

}  // namespace

Result<std::string, std::error_code> canonicalize_without_verbatim_prefix(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return make_err(std::make_error_code(std::errc::invalid_argument));
  const int fd = ::open(text.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    // The library's own answer for every failure, so the errors stay its own.
    return resolved_by_library(text);
  }
  std::optional<std::string> name = name_of_descriptor(fd);
  ::close(fd);
  if (!name) return resolved_by_library(text);
  return std::move(*name);
}

}  // namespace tavolin::platform
