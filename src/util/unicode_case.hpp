// Full Unicode lower-casing (root locale): final sigma and multi-code-point
// results included, unlike a per-character map; and the plain ASCII form.
#pragma once

#include <string>
#include <string_view>

namespace tavolin::util {

// The lower-cased form of valid UTF-8 text.
std::string unicode_lower(std::string_view text);

// Only A-Z change.
std::string ascii_lower(std::string_view text);

}  // namespace tavolin::util
