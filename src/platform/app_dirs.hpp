// The user's local application-data directory as this platform maps it.
#pragma once

#include <optional>
#include <string>

namespace tavolin::platform {

// LOCALAPPDATA when set and absolute, else XDG_CACHE_HOME when set and
// absolute, else HOME (absolute) joined with ".cache"; nothing otherwise.
std::optional<std::string> local_app_data_dir();

}  // namespace tavolin::platform
