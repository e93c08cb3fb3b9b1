// Declarations the change deleted, with the code that still names them. A
// deleted declaration has no fragment at the head revision, so the graph
// cannot show its users: Kotlin declarations are compared fact by fact with
// the base revision and their names bound by the Kotlin resolver, the other
// languages go through the reference search; each removal becomes a
// "removed" definition of the report and, when it was public, a
// "removed_api" contract.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "impact/analysis_context.hpp"
#include "impact/reference_search.hpp"
#include "impact/report.hpp"
#include "types/fragment.hpp"

namespace tavolin::impact {

// A Kotlin file to compare: its path at the base revision and now (none when deleted).
struct KotlinFilePair {
  std::string base;
  std::optional<std::string> current;
  bool operator==(const KotlinFilePair&) const = default;
};

// The changed Kotlin files in the run's order (renamed ones under their old
// base path), then the deleted ones.
std::vector<KotlinFilePair> changed_kotlin_files(const pipeline::ScoredState& run);

// The fragment has exactly this symbol (both may be absent), holds `line`,
// and lies at the repository-relative `path`.
bool fragment_matches(const types::Fragment& fragment, const std::optional<std::string>& symbol, uint32_t line,
                      std::string_view path, std::string_view root);

// Appends the removed definitions that still have callers (or a note) to
// the report's `changed`, and the contracts of the public ones to its
// `contracts`. The caller runs it only for a whole diff and a running budget.
void removed_declarations(AnalysisContext& context, ImpactReport& report);

}  // namespace tavolin::impact
