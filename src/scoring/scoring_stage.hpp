// The scoring stage: the parsed fragments of one request turned into what
// selection works from: token counts, the core fragments and their excerpts,
// the signature fragments, the seed weights, the scores of the request's mode
// and the capped needs of the change.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effective_config/effective_config.hpp"
#include "pipeline/request/changed_range.hpp"
#include "resource/run_budget.hpp"
#include "scoring/scorer.hpp"
#include "utility/needs.hpp"

namespace tavolin::scoring {

struct ScoringOutput {
  std::vector<types::Fragment> fragments;  // the input list, then the signature fragments
  ScoreResult score;
  std::vector<utility::needs::Need> needs;
  types::FragmentIdSet core;
  types::FragmentIdMap<types::Fragment> excerpts;  // core fragment -> its excerpt
  ScoreMap overlap_seed_weights;
  double tokenization_ms = 0.0;
};

// Never fails; the only limit it records itself is "need_limit".
ScoringOutput score_fragments(std::vector<types::Fragment> fragments, std::span<const pipeline::ChangedRange> ranges,
                              std::string_view diff_text, const effective_config::ScoringKnobs& knobs,
                              const std::string& root, const PathSet& discovered_paths,
                              const resource::BudgetHandle& budget);

// The excerpt of a long core fragment around its changed lines (three lines
// of context), none when the fragment is short, no range of its path touches
// it, the window would cover more than 70% of it or holds only blank lines.
// Its token count is still 0.
std::optional<types::Fragment> excerpt_of(const types::Fragment& fragment,
                                          std::span<const pipeline::ChangedRange> ranges);

// The scorer its mode's row makes; throws std::out_of_range for a mode byte no row has.
std::unique_ptr<Scorer> scorer_for(const effective_config::ScoringKnobs& knobs);

// Keeps the `max_needs` first in the cap order and records "need_limit"
// when the list was longer; below the cap the order stays as extracted.
void cap_needs(std::vector<utility::needs::Need>& needs, uint64_t max_needs, resource::RunBudget* budget);

}  // namespace tavolin::scoring
