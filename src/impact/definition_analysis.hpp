// The per-definition phases after a changed definition is opened: its
// callers outside the diff, their records with tests and registrations, its
// commit count, the public-API decision and its outcome in the report.
#pragma once

#include <cstddef>
#include <vector>

#include "impact/analyse.hpp"
#include "impact/analysis_context.hpp"
#include "impact/changed_definitions.hpp"
#include "impact/report.hpp"
#include "impact/test_reach.hpp"

namespace tavolin::impact {

// Analyses the definition at `position` of the candidate list into the
// report (a `changed` entry, an untested line or nothing), appending a
// public-API entry when its public surface changed and there is no symbol query.
void analyse_definition(AnalysisContext& analysis, const DefinitionFacts& facts, const CandidateList& candidates,
                        size_t position, ImpactReport& report, TestReachCache& test_reach,
                        std::vector<PublicApiEntry>& public_api);

}  // namespace tavolin::impact
