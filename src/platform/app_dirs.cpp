/*
 * Picks a per-user data directory from environment variables, in a fixed order of preference,
 * without checking that it exists.
 */
#include "platform/app_dirs.hpp"

#include <cstdlib>
#include <string_view>

namespace tavolin::platform {
namespace {

std::optional<std::string> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty or relative value counts as unset, so the next variable is tried.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> local_app_data_dir() {
  if (auto local = absolute_variable("LOCALAPPDATA")) return local;
  if (auto xdg = absolute_variable("XDG_CACHE_HOME")) return xdg;
  if (auto home = absolute_variable("HOME")) return *home + (home->ends_with('/') ? ".cache" : "/.cache");
  return std::nullopt;
}

}  // namespace tavolin::platform
