// QuotientLevel: the level at which exports, summaries and metrics aggregate
// a project graph's nodes, and its parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tavolin::analytics {

enum class QuotientLevel : uint8_t { Fragment = 0, File = 1, Directory = 2 };

// Reaches Python as ValueError with the message.
struct QuotientLevelError {
  std::string message;  // "unknown quotient level: " + the text
};

// Exactly "fragment", "file" or "directory" (case-sensitive, no trimming).
Result<QuotientLevel, QuotientLevelError> parse_quotient_level(std::string_view text);

}  // namespace tavolin::analytics
