/*
 * Runs the scoring pipeline for a diff range and then the impact analysis over its result. The
 * state must stay alive until the analysis has returned, and only then is it handed off for
 * release.
 */
#include "impact/road.hpp"

#include "impact/analyse.hpp"
#include "impact/late_release.hpp"
#include "pipeline/driver.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::impact {

platform::Instant deadline_after(uint64_t seconds) {
  return platform::add_seconds(platform::now(), seconds).value_or(platform::Instant::max());
}

RunResult<ImpactReport> impact_scored_state(const std::string& root, const std::optional<std::string>& range,
                                            const std::vector<std::string>& paths,
                                            scoring::ScoringMode scoring_mode, double alpha,
                                            uint64_t timeout_secs) {
  // Taken before the pipeline starts, so the time the pipeline uses is subtracted from what the
  // analysis has left.
  const platform::Instant deadline = deadline_after(timeout_secs);
  pipeline::ScoredRequest request;
  request.repo_root = root;
  // An absent range is passed to the pipeline as an empty string.
  request.target = pipeline::RunTarget::range(range.value_or(""));
  request.paths = paths;
  request.scoring_mode = scoring_mode;
  request.alpha = alpha;
  request.timeout_secs = timeout_secs;
  request.reverse_reference = true;
  auto state = pipeline::compute_scored_state(request);
  if (!state) return make_err(std::move(state).error());
  // The analysis's git children get the request's time limit, as the pipeline's did.
  resource::RequestTimeoutScope timeout_scope(timeout_secs);
  ImpactReport report = analyse(*state, range, std::nullopt, deadline);
  // The report owns its texts, so it stays valid after the state is moved away.
  release_run_later(std::move(state).value());
  return report;
}

}  // namespace tavolin::impact
