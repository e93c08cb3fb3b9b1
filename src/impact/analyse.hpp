// The impact analysis: a finished scored run turned into one ImpactReport.
// It builds the shared indexes, the ordered list of changed definitions, then
// per definition its callers and their tests, and after the loop the removed
// declarations, contracts, stale references and parse statuses, and
// assembles the report. It never fails: problems become limit reasons.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "impact/analysis_context.hpp"
#include "impact/report.hpp"
#include "pipeline/scored_state.hpp"
#include "platform/clock.hpp"

namespace tavolin::impact {

// A changed public definition waiting for the contract list, and whether nothing calls it.
struct PublicApiEntry {
  ContractChange contract;
  bool no_callers = false;
};

// The scored run's report for a range text (absent: the work tree) or a
// symbol query; `deadline` bounds only the commit counts. Installs the run's
// budget on the thread for the call; changes nothing but its ledger.
ImpactReport analyse(const pipeline::ScoredState& state, const std::optional<std::string>& range_text,
                     const std::optional<std::string>& symbol, platform::Instant deadline);

// Phases 1 to 8: every index the later phases read.
AnalysisContext set_up_context(const pipeline::ScoredState& state, const std::optional<std::string>& range_text,
                               const std::optional<std::string>& symbol, platform::Instant deadline);

// Stable: more callers first, then more commits, then path and lines text bytewise.
void sort_changed(std::vector<ChangedDefinition>& changed);

// The run's changed files below the root, lossy text with '/', in the run's order.
std::vector<std::string> relative_changed_paths(const pipeline::ScoredState& state);

// The relative changed paths split into changed_files and untracked_files.
void split_changed_paths(const std::vector<std::string>& relative, const pipeline::ScoredState& state,
                         ImpactReport& report);

// The last component of the root as text, the whole root when it has none.
std::string report_name(const std::string& root);

// The fields the run decides: limits, empty, name, range, index tree, symbol,
// file lists, tests_known, withheld count, commit count and budget.
void assemble(const AnalysisContext& context, const std::optional<std::string>& range_argument,
              const std::vector<std::string>& relative_paths, ImpactReport& report);

}  // namespace tavolin::impact
