// Scoring modes: one table with a row per mode (its name, the factory of its
// scorer, what it fixes of the knobs the environment gives), which the
// parser, the scorer choice, the mode list (the module constant
// SCORING_MODES) and the scoring knobs all read. A new mode is an enum value
// and its row; the rows keep the enum's order, so a mode's row is found by
// its code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tavolin::effective_config {
struct ScoringKnobs;
}

namespace tavolin::scoring {

class Scorer;

enum class ScoringMode : uint8_t { Ppr = 0, Ego = 1, Bm25 = 2, Rrf = 3, Pit = 4 };

// What a mode fixes whatever the environment says; none: the environment's value.
struct KnobOverrides {
  std::optional<uint64_t> graph_depth;
  std::optional<uint64_t> bm25_discovery_top_k;
};

struct ModeRow {
  ScoringMode mode;
  std::string_view name;
  std::unique_ptr<Scorer> (*make_scorer)(const effective_config::ScoringKnobs& knobs);
  KnobOverrides overrides;
};

// The row of `mode`; throws std::out_of_range for a byte that no row has,
// so a mode without a row never scores as another.
const ModeRow& mode_row(ScoringMode mode);

// The rows' names in code order: "ppr", "ego", "bm25", "rrf", "pit".
std::span<const std::string_view> scoring_mode_names();

// The mode named exactly (case-sensitive) by `text`, or the message
// "unknown scoring_mode '<text>': expected one of ppr|ego|bm25|rrf|pit".
Result<ScoringMode, std::string> parse_scoring_mode(std::string_view text);

}  // namespace tavolin::scoring
