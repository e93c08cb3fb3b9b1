// The core interval phase: before any related fragment competes for the
// budget, the changed fragments go into the selection: one representative per
// changed file first, then more within the core budget and a per-file cap,
// then the rest as far as the whole budget allows, and finally cut-short
// representatives upgraded to their whole fragment where budget is left. A
// fragment that does not fit whole is shown reduced: its excerpt, its
// signature, or its first lines with a marker line.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "interval/orders.hpp"
#include "interval/relevance_cap.hpp"
#include "types/fragment.hpp"
#include "interval/utility_gain.hpp"

namespace tavolin::interval {

// The three budgets of the phase, from the selection budget.
struct CoreBudgets {
  uint32_t core_budget = 0;         // env::kSelectionCoreBudgetFraction of the budget
  uint32_t per_file_cap = 0;        // env::kSelectionPerFileBudgetFraction of the budget
  uint32_t excerpt_allowance = 0;   // budget / 12, at least 120
};
CoreBudgets core_budgets(uint32_t budget);
// The per-file cap alone, as the greedy phase applies it too.
uint32_t per_file_cap(uint32_t budget);

// The first lines of the fragment whose costs (scaled tokens + 1 each) stay
// within `limit` (the first line always), with a marker line for the lines cut;
// an "excerpt" from the fragment's start line. Nothing for an empty content.
std::optional<types::Fragment> cut_short(const types::Fragment& fragment, uint32_t limit);

// Runs the four passes over the core fragments (in core order), changing the
// state in place; returns the ids of the core fragments that were emitted in
// some form or found inside an emitted span. Never polls the run budget.
types::FragmentIdSet select_core_intervals(const std::vector<types::Fragment>& core,
                                           const IndexedNeeds& needs,
                                           interval::SelectionState& state, uint32_t budget,
                                           const FragmentMap& substitutes, const FragmentMap& excerpts,
                                           const FilePriorities* priorities, const WeightMap* weights);

}  // namespace tavolin::interval
