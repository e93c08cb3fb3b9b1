// The per-definition phases after a changed definition is opened: its
// callers outside the diff, their records with tests and registrations, the
// public-API decision and its outcome in the report, with the commit count
// taken ahead.
#pragma once

#include <cstdint>
#include <vector>

#include "impact/analyse.hpp"
#include "impact/analysis_context.hpp"
#include "impact/changed_definitions.hpp"
#include "impact/report.hpp"
#include "impact/test_reach.hpp"

namespace tavolin::impact {

// Analyses a definition of the candidate list, with its commit count, into
// the report (a `changed` entry, an untested line or nothing), appending a
// public-API entry when its public surface changed and there is no symbol query.
void analyse_definition(AnalysisContext& analysis, const DefinitionFacts& facts, const CandidateList& candidates,
                        uint64_t commits, ImpactReport& report, TestReachCache& test_reach,
                        std::vector<PublicApiEntry>& public_api);

}  // namespace tavolin::impact
