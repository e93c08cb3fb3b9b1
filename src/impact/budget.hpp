// Trimming an impact report to a token budget: the least telling material
// goes first (long file lists, candidate callers, contracts and stale
// references from the end, definitions with nothing to show, then the
// weakest callers one at a time), each drop counted in the report.
#pragma once

#include <cstdint>
#include <functional>

#include "impact/report.hpp"

namespace tavolin::impact {

// The token cost of one rendering of a report.
using CostMeasure = std::function<uint32_t(const ImpactReport&)>;

// Trims in place until the cost fits the budget or nothing more can go;
// sets budget_tokens and recomputes empty.
void fit_to_budget(ImpactReport& report, uint32_t budget, const CostMeasure& cost);

// fit_to_budget for a cost that depends on the report alone and may be asked
// from several threads: the trimmed states ahead are measured side by side on
// the pool, and the state kept is the one fit_to_budget keeps.
void fit_to_budget_pooled(ImpactReport& report, uint32_t budget, const CostMeasure& cost);

// Cost of the command-line text.
uint32_t text_tokens(const ImpactReport& report);

// Cost of the hook's text.
uint32_t hook_text_tokens(const ImpactReport& report);

}  // namespace tavolin::impact
