/*
 * Backs the mode lookups with one array built at compile time. A parsed name yields a mode value,
 * that value indexes the array, and the row's function pointer builds the scorer from the knobs.
 * Only the two fusion factories also read their own settings, at the moment they are called.
 */
#include "scoring/mode.hpp"

#include <array>
#include <stdexcept>

#include "effective_config/effective_config.hpp"
#include "env/settings.hpp"
#include "ppr/ppr_scorer.hpp"
#include "scoring/bm25.hpp"
#include "scoring/ego_scorer.hpp"
#include "scoring/fusion.hpp"

namespace tavolin::scoring {
namespace {

using effective_config::ScoringKnobs;

std::unique_ptr<Scorer> ppr_scorer(const ScoringKnobs& knobs) { return std::make_unique<PprScorer>(knobs.ppr_alpha); }

std::unique_ptr<Scorer> ego_scorer(const ScoringKnobs& knobs) { return std::make_unique<EgoScorer>(knobs.graph_depth); }

std::unique_ptr<Scorer> bm25_scorer(const ScoringKnobs&) { return std::make_unique<Bm25Scorer>(); }

std::unique_ptr<Scorer> rrf_scorer(const ScoringKnobs& knobs) {
  return std::make_unique<RrfScorer>(knobs.graph_depth, env::RrfSettings::get().k);
}

std::unique_ptr<Scorer> pit_scorer(const ScoringKnobs& knobs) {
  return std::make_unique<PitScorer>(knobs.graph_depth, env::PitSettings::get());
}

// An empty {} leaves both overrides unset, so the environment's values stand; the 0 for "bm25" is
// a fixed value, not an absent one.
constexpr std::array kRows = {
    ModeRow{ScoringMode::Ppr, "ppr", ppr_scorer, {.graph_depth = 1, .bm25_discovery_top_k = std::nullopt}},
    ModeRow{ScoringMode::Ego, "ego", ego_scorer, {}},
    ModeRow{ScoringMode::Bm25, "bm25", bm25_scorer, {.graph_depth = 1, .bm25_discovery_top_k = 0}},
    ModeRow{ScoringMode::Rrf, "rrf", rrf_scorer, {}},
    ModeRow{ScoringMode::Pit, "pit", pit_scorer, {}},
};

// Row i is the row of mode i, and no two rows share a name.
constexpr bool rows_in_code_order() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<size_t>(kRows[i].mode) != i || kRows[i].name.empty()) return false;
    for (size_t j = 0; j < i; ++j)
      if (kRows[j].name == kRows[i].name) return false;
  }
  return true;
}
// Swapped rows or a repeated name stop the build. An enum value appended without a row still
// compiles, and mode_row throws for it.
static_assert(rows_in_code_order());

constexpr auto kNames = [] {
  std::array<std::string_view, kRows.size()> names{};
  for (size_t i = 0; i < kRows.size(); ++i) names[i] = kRows[i].name;
  return names;
}();

}  // namespace

const ModeRow& mode_row(ScoringMode mode) { return kRows.at(static_cast<size_t>(mode)); }

// The span stays valid for the whole run, since kNames has static storage.
std::span<const std::string_view> scoring_mode_names() { return kNames; }

Result<ScoringMode, std::string> parse_scoring_mode(std::string_view text) {
  // Empty text matches no row, as the compile-time check rejects empty names.
  for (const ModeRow& row : kRows)
    if (row.name == text) return row.mode;
  std::string message = "unknown scoring_mode '";
  message.append(text).append("': expected one of ");
  for (std::string_view name : kNames) {
    // Comparing by value suffices because names are distinct: only the first gets no '|'.
    if (name != kNames.front()) message += '|';
    message.append(name);
  }
  return make_err(std::move(message));
}

}  // namespace tavolin::scoring
