// build_impact: the impact report of a diff range or of one symbol, trimmed
// to the caller's token budget and returned as compact JSON or as text.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "git/side_by_side.hpp"
#include "hook/impact_marker.hpp"
#include "impact/analyse.hpp"
#include "impact/budget.hpp"
#include "impact/late_release.hpp"
#include "impact/report_json.hpp"
#include "impact/road.hpp"
#include "impact/text_report.hpp"
#include "pipeline/driver.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/errors.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"
#include "resource/run_budget.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::pyapi {
namespace {

struct ImpactRequest {
  std::string root;
  std::optional<std::string> range;  // absent: the work tree
  std::vector<std::string> paths;
  scoring::ScoringMode scoring_mode = scoring::ScoringMode::Ego;
  double alpha = 0.6;
  uint64_t timeout_secs = 300;
  bool markdown = false;
  std::optional<std::string> symbol;
  uint32_t budget = impact::kDefaultImpactBudget;
};

// A budget read as i64, taken as unsigned and capped at the u32 range.
uint32_t impact_budget(std::optional<int64_t> budget) {
  if (!budget) return impact::kDefaultImpactBudget;
  uint64_t wide = static_cast<uint64_t>(*budget);
  return wide > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(wide);
}

RunResult<impact::ImpactReport> symbol_report(const ImpactRequest& request) {
  const platform::Instant deadline = impact::deadline_after(request.timeout_secs);
  pipeline::ScoredRequest scored;
  scored.repo_root = request.root;
  scored.target = pipeline::RunTarget::symbol(*request.symbol);
  scored.paths = request.paths;
  scored.scoring_mode = request.scoring_mode;
  scored.timeout_secs = request.timeout_secs;
  scored.alpha = request.alpha;
  scored.reverse_reference = true;
  auto state = pipeline::compute_scored_state(scored);
  if (!state) return make_err(std::move(state).error());
  resource::RequestTimeoutScope timeout_scope(request.timeout_secs);
  impact::ImpactReport report = impact::analyse(*state, std::nullopt, request.symbol, deadline);
  impact::release_run_later(std::move(state).value());
  return report;
}

// A full-diff report counts as the hook's earlier review of this change:
// its first line is stored under the change's fingerprint, named by `marker`.
void mark_reviewed(const std::optional<std::string>& marker, const impact::ImpactReport& report) {
  // A cancelled request's git calls all fail, so no fingerprint can be had: none is stored.
  if (std::find(report.limits.begin(), report.limits.end(), resource::LimitReason::Cancelled) != report.limits.end())
    return;
  const std::string text = report.empty ? std::string() : impact::header_line(report);
  hook::store_impact_marker(marker, text, !report.limits.empty());
}

// The name the report's marker goes under; none where no mark is left, as
// when git cannot tell.
std::optional<std::string> marker_name(const ImpactRequest& request) {
  try {
    return hook::impact_marker_name(request.root, request.range.value_or(""));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The marker's name reads only git and the environment, never the report, so
// it is taken on a thread beside the report's making rather than after it.
RunResult<impact::ImpactReport> range_report(const ImpactRequest& request) {
  std::optional<RunResult<impact::ImpactReport>> report;
  std::exception_ptr failure;
  std::optional<std::string> marker;
  std::vector<std::function<void()>> jobs;
  if (request.paths.empty()) jobs.push_back([&] { marker = marker_name(request); });
  jobs.push_back([&] {
    try {
      report = impact::impact_scored_state(request.root, request.range, request.paths, request.scoring_mode,
                                           request.alpha, request.timeout_secs);
    } catch (...) {
      failure = std::current_exception();  // raised once the marker's thread has ended
    }
  });
  git::run_side_by_side(jobs);
  if (failure) std::rethrow_exception(failure);
  if (*report && request.paths.empty()) mark_reviewed(marker, **report);
  return std::move(*report);
}

// The token cost of the report's JSON text.
uint32_t impact_json_tokens(const impact::ImpactReport& report) {
  return tokens::text_token_cost(impact::write_json(report));
}

// The trimmed report in the asked form.
std::string rendered(impact::ImpactReport report, const ImpactRequest& request) {
  if (request.markdown) {
    impact::fit_to_budget_pooled(report, request.budget, impact::text_tokens);
    return impact::render_text(report, impact::TextForm::CommandLine);
  }
  impact::fit_to_budget_pooled(report, request.budget, impact_json_tokens);
  return impact::write_json(report);
}

bool extract(Arguments& arguments, ImpactRequest& request) {
  std::string diff_range;
  std::optional<std::string_view> symbol;
  std::optional<int64_t> budget;
  if (!arguments.os_text(0, request.root) || !arguments.os_text(1, diff_range)) return false;
  if (arguments.given(2) && !arguments.f64(2, request.alpha)) return false;
  if (!arguments.scoring_mode(3, request.scoring_mode)) return false;
  if (arguments.given(4) && !arguments.u64(4, request.timeout_secs)) return false;
  if (arguments.given(5) && !arguments.os_text_list(5, request.paths)) return false;
  if (!arguments.boolean(6, request.markdown) || !arguments.optional_text(7, symbol) ||
      !arguments.optional_i64(8, budget))
    return false;
  if (!diff_range.empty()) request.range = std::move(diff_range);
  if (symbol) request.symbol = std::string(*symbol);
  request.budget = impact_budget(budget);
  return true;
}

}  // namespace

PyObject* build_impact(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"build_impact()",
                                   {"root_dir", "diff_range", "alpha", "scoring_mode", "timeout", "paths", "markdown",
                                    "symbol", "budget"},
                                   2};
  Arguments arguments(signature);
  ImpactRequest request;
  if (!arguments.bind(args, nargs, kwnames) || !extract(arguments, request)) return nullptr;
  tokens::prepare_in_background();
  auto text = detached([&]() -> RunResult<std::string> {
    auto report = request.symbol ? symbol_report(request) : range_report(request);
    if (!report) return make_err(std::move(report).error());
    return rendered(std::move(report).value(), request);
  });
  if (!text) return error_to_pyerr(text.error());
  return to_py_str(*text);
}

}  // namespace tavolin::pyapi
