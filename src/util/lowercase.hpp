// Lower-casing of names and paths: the full Unicode mapping (root locale, so
// final sigma and multi-code-point results hold) and the plain ASCII one.
#pragma once

#include <string>
#include <string_view>

namespace tavolin::util {

// Full Unicode lower case; invalid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);

// Only A-Z change.
std::string ascii_lower(std::string_view text);

}  // namespace tavolin::util
