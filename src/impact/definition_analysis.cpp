/*
 * Carries one changed definition from its facts to its place in the report. The callers are
 * searched first and turned into records; the public-API flag and the compatible count read those
 * records, and routing comes last with the finished entry. The test-reach cache passed in serves
 * both the caller records and the untested flag.
 */
#include "impact/definition_analysis.hpp"

#include "impact/caller_candidates.hpp"
#include "impact/caller_records.hpp"
#include "impact/outcome.hpp"
#include "impact/parse_status.hpp"
#include "impact/public_api.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::impact {

void analyse_definition(AnalysisContext& analysis, const DefinitionFacts& facts, const CandidateList& candidates,
                        uint64_t commits, ImpactReport& report, TestReachCache& test_reach,
                        std::vector<PublicApiEntry>& public_api) {
  const types::Fragment& definition = *facts.definition;
  CallerList callers = collect_callers(analysis, facts, candidates.excluded);
  ++report.traced_definitions;
  ChangedDefinition entry;
  entry.path = facts.path;
  entry.symbol = facts.symbol;
  entry.lines = lines_text(definition.id.start, definition.id.end);
  entry.kind = std::string(types::kind_name(definition.kind));
  entry.callers = caller_records(analysis, test_reach, callers);
  entry.commits = commits;
  // Reads entry.callers, so it stays after the records are made and before the entry is moved
  // away; the flag is true when no caller was recorded.
  if (!analysis.symbol && public_api_changed(analysis, definition))
    public_api.push_back({ContractChange{facts.path, facts.symbol, "public_api"}, entry.callers.empty()});
  entry.unresolved = unresolved_note(analysis, facts);
  entry.untested = untested_flag(analysis, test_reach, definition);
  if (facts.compatible) entry.compatible_callers = count_compatible_callers(entry.callers);
  entry.missed_in = missed_in(analysis, facts, parse_caller_file_status(analysis, definition.id.path_view(),
                                                                       util::unicode_lower(facts.symbol.value_or(""))));
  route_definition(report, analysis, std::move(entry), callers.called_in_diff, definition.id.start,
                   definition.id.end);
}

}  // namespace tavolin::impact
