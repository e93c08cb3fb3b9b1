// The last steps of one changed definition: why its callers cannot be
// resolved (a Rust trait method, or a name with too many definitions and no
// binding model), whether no test reaches it, how many callers a compatible
// change leaves alone, which files name it without having been analysed
// fully, and where it goes: a full entry, a line of an untested list, or
// nowhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "impact/analysis_context.hpp"
#include "impact/changed_definitions.hpp"
#include "impact/report.hpp"
#include "impact/test_reach.hpp"
#include "locate/file_parse_status.hpp"

namespace tavolin::impact {

using locate::FileParseStatus;

// "implements `T`; calls through `dyn T` or a generic bound are not resolved"
// for a method of a Rust trait or trait impl; else, for an ambiguous named
// definition, "`name` has N <language> definitions and this language has no
// binding model here"; else none.
std::optional<std::string> unresolved_note(const AnalysisContext& analysis, const DefinitionFacts& facts);

// The trait a Rust method at 1-based line `start` of the text belongs to; none for inherent impls.
std::optional<std::string> rust_trait_of(std::string_view text, uint32_t start);

// Without a symbol query and with tests known: a definition outside test
// files that nothing registers and no test reaches.
bool untested_flag(AnalysisContext& analysis, TestReachCache& cache, const types::Fragment& definition);

// Callers a compatible change leaves working (all but candidates); the list is emptied.
uint64_t count_compatible_callers(std::vector<ImpactCaller>& callers);

// The files that name the definition but were not analysed fully: the
// analysed files' statuses the caller passes in, then the files over the
// size cap whose text names the symbol as a whole word (the budget polled
// before each read), sorted by path. Empty for a definition without a symbol.
std::vector<FileParseStatus> missed_in(const AnalysisContext& analysis, const DefinitionFacts& facts,
                                       std::vector<FileParseStatus> caller_file_statuses);

// Counts an untested definition; a quiet one (no symbol query, under 2
// commits, no callers, counted callers, note or missed-in files) goes to an
// untested list when untested and nowhere otherwise; any other becomes a
// `changed` entry.
void route_definition(ImpactReport& report, const AnalysisContext& analysis, ChangedDefinition entry,
                      bool called_in_diff, uint32_t start, uint32_t end);

}  // namespace tavolin::impact
