// The impact road of a diff range: the scored run with the reverse-reference
// discovery source on, then the impact analysis over it. Shared by
// build_impact and the hook's workers. It sits on the impact floor, above
// the pipeline it drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "impact/report.hpp"
#include "pipeline/request/run_error.hpp"
#include "platform/clock.hpp"
#include "scoring/mode.hpp"

namespace tavolin::impact {

// now + seconds, or the clock's last instant when the sum cannot be represented.
platform::Instant deadline_after(uint64_t seconds);

// The report of the range (absent: the work tree); a pipeline error is returned unchanged.
RunResult<ImpactReport> impact_scored_state(const std::string& root, const std::optional<std::string>& range,
                                            const std::vector<std::string>& paths,
                                            scoring::ScoringMode scoring_mode, double alpha,
                                            uint64_t timeout_secs);

}  // namespace tavolin::impact
