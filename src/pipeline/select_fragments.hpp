// The selection driver: settles the token budget of a scored request, keeps
// part of it for the commit messages, the header and the changed-file list,
// runs the objective with its post-pass on the rest, then gives every changed
// file that was left out one fragment when the remaining budget allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/scored_state.hpp"
#include "resource/limit_reason.hpp"

namespace tavolin::pipeline {

struct SelectionResult {
  std::vector<types::Fragment> selected;
  std::vector<resource::LimitReason> limit_reasons;  // empty or "evidence_budget_exceeded"
  std::vector<std::string> commit_messages;
  std::optional<uint32_t> budget_requested;
  types::FragmentIdSet substituted_ids;
  uint64_t greedy_iters = 0;
  double stopping_certificate = 0.0;
  double selection_ms = 0.0;
  double tau = 0.0;
  uint32_t budget_tokens = 0;
  uint32_t selection_budget = 0;
  bool admission_active = false;
};

// The state's budget is the thread's current one during the call and the
// previous one afterwards. Never fails.
SelectionResult select_fragments(const ScoredState& state, std::optional<uint32_t> budget,
                                 std::optional<double> tau);

// "tau must be a finite value >= 0, got <value>" unless tau is finite and >= 0 (-0.0 included).
std::optional<std::string> tau_failure(double tau);

// Three times the core tokens (each capped at 1500), clamped to [8000, 48000].
uint32_t default_budget(const ScoredState& state);

// The subjects of the messages, each replaced by its whole trimmed message
// while the running cost stays within a tenth of the budget.
std::vector<std::string> budgeted_commit_messages(const std::vector<std::string>& messages, uint32_t budget_tokens);

// The first 30 lines and a "# ... [n more lines]" line, for a long generated file.
std::string shortened_generated_text(std::string_view text);

}  // namespace tavolin::pipeline
