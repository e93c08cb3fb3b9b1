// The process environment as a list, for scans over every variable.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavolin::platform {

// (name, value) pairs in the environment's own order, bytes as they are.
using Environment = std::vector<std::pair<std::string, std::string>>;

Environment environment();

}  // namespace tavolin::platform
