#include "platform/canonical_path.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace tavolin::platform {

Result<std::string, std::error_code> canonicalize_without_verbatim_prefix(std::string_view path) {
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return make_err(std::make_error_code(std::errc::invalid_argument));
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(text.c_str(), nullptr), &std::free);
  if (!resolved) return make_err(std::error_code(errno, std::system_category()));
  return std::string(resolved.get());
}

}  // namespace tavolin::platform
