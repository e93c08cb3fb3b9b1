// Scoring modes: the five names, their parsing and the one name table the
// module constant SCORING_MODES is built from.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tavolin::scoring {

enum class ScoringMode : uint8_t { Ppr = 0, Ego = 1, Bm25 = 2, Rrf = 3, Pit = 4 };

// "ppr", "ego", "bm25", "rrf", "pit", in code order.
const std::array<std::string_view, 5>& scoring_mode_names();

// The mode named exactly (case-sensitive) by `text`, or the message
// "unknown scoring_mode '<text>': expected one of ppr|ego|bm25|rrf|pit".
Result<ScoringMode, std::string> parse_scoring_mode(std::string_view text);

}  // namespace tavolin::scoring
