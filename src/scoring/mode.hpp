// Scoring modes: the five names and their parsing.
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

}  // namespace tavolin::scoring
