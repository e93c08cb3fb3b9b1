// Which definitions of the changed code count as changed: the scored run's
// core fragments turned into an ordered list of definitions (innermost only,
// no duplicate impl blocks, no neighbours of a deletion, constructors as their
// class), and per definition the hunks that touch it, the layout-only test
// and the attributes the caller search reads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "change_class/runs.hpp"
#include "impact/analysis_context.hpp"
#include "impact/report.hpp"
#include "types/fragment.hpp"

namespace tavolin::impact {

// The ordered changed definitions and the ones a neighbouring deletion only touched.
struct CandidateList {
  std::vector<const types::Fragment*> definitions;
  types::FragmentIdSet excluded;
};

// What one iteration of the per-definition loop knows about its definition.
struct DefinitionFacts {
  const types::Fragment* definition = nullptr;
  std::string path;                                // repository-relative, '/'
  std::vector<const change_class::ChangeRun*> hunks;  // overlapping, in the run's order
  std::optional<std::string> symbol;
  bool receiver = false;
  std::string language;   // "" when none
  std::string file_stem;  // "" when absent or not UTF-8
  bool binding_capable = false;
  bool path_qualified = false;  // the symbol query names a path
  bool ambiguous = false;
  bool compatible = false;
};

// First and last new-side line of a hunk; a pure deletion sits on max(start, 1).
std::pair<uint32_t, uint32_t> hunk_span(const change_class::ChangeRun& hunk);

// The named definition the seed stands for: itself, else the smallest named
// definition of its file containing it (the first in run order among equals),
// else itself when a named variable. Its file is looked through alone.
const types::Fragment* seed_definition(const types::FragmentId& seed,
                                       const types::FragmentIdMap<const types::Fragment*>& fragment_map,
                                       const std::unordered_map<std::string, FileFragments>& file_fragments);

// Sorted by (path, start, end); a fragment that holds another of its file within its span is dropped.
std::vector<const types::Fragment*> innermost_definitions(std::vector<const types::Fragment*> fragments);

// The run's hunks of the definition's file whose new-side span meets its lines, in run order.
std::vector<const change_class::ChangeRun*> overlapping_hunks(const types::Fragment& definition,
                                                              const pipeline::ScoredState& state);

// Seeds to definitions, sorted by (path, start, end), each id once.
std::vector<const types::Fragment*> seed_candidates(const AnalysisContext& context);

// Innermost, impl filter, exclusions, constructors as classes, each id once.
CandidateList finish_candidates(std::vector<const types::Fragment*> candidates, const AnalysisContext& context);

// True when every hunk is cosmetic or a block moved within the file.
bool is_layout_only(const std::vector<const change_class::ChangeRun*>& hunks, const pipeline::ScoredState& state);

// Opens one loop iteration: none when the definition is layout-only (its
// label appended to the report's layout_only) or excluded.
std::optional<DefinitionFacts> open_definition(const types::Fragment& definition, const AnalysisContext& context,
                                               const CandidateList& candidates, ImpactReport& report);

}  // namespace tavolin::impact
