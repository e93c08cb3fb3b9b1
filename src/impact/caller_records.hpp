// The callers of a changed definition as the report lists them: one record
// per caller fragment with its weight, test reach, registration and
// evidence, then merged so that one caller found as several pieces (or
// several times) shows once, in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "impact/analysis_context.hpp"
#include "impact/caller_candidates.hpp"
#include "impact/report.hpp"
#include "impact/test_reach.hpp"

namespace tavolin::impact {

// The weight rounded to three decimals, halves away from zero.
double rounded_weight(double weight);

// One record per caller of the list, merged, ordered by weight (descending),
// path and lines.
std::vector<ImpactCaller> caller_records(AnalysisContext& analysis, TestReachCache& cache, const CallerList& list);

// Joins records of one path, evidence and name (symbol before "["): lines
// spanning both, the larger weight, the sites' union, "call" winning, the
// first test reach kept. A record without sites gets its start line.
std::vector<ImpactCaller> merge_callers(std::vector<ImpactCaller> records);

// Stable: weight descending (IEEE total order), then path and lines bytewise.
void order_callers(std::vector<ImpactCaller>& records);

// "start-end" as two unsigned 32-bit decimals (an optional "+" each); none otherwise.
std::optional<std::pair<uint32_t, uint32_t>> parse_line_span(std::string_view lines);

}  // namespace tavolin::impact
