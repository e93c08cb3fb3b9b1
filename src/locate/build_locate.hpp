// The whole locate request: score and select as a context request would, then
// collect the located items, trim them to the budget and write the compact
// tavolin.locate.v1 text. Nothing outlives the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pipeline/driver.hpp"
#include "pipeline/request/run_error.hpp"
#include "pipeline/select_fragments.hpp"

namespace tavolin::locate {

struct LocateRequest {
  pipeline::ScoredRequest scored;  // the scoring mode already parsed; reverse references stay off
  std::optional<uint32_t> budget_tokens;
  std::optional<double> tau;
};

// How a finished request's scored run is freed, once the text is written.
using RunRelease = std::function<void(pipeline::ScoredState&&)>;

// The document text, or the first failure: a tau that is not finite and >= 0,
// then any error of the pipeline. Runs detached from any interpreter. The
// scored run goes to `release` (freed here when none is given).
RunResult<std::string> build_locate_document(const LocateRequest& request, const RunRelease& release = {});

// The selection of a run without fragments: nothing chosen, the state's
// commit messages, the requested budget (or 0) as both budgets, tau or 0.05.
pipeline::SelectionResult empty_selection(const pipeline::ScoredState& state, std::optional<uint32_t> budget,
                                          std::optional<double> tau);

}  // namespace tavolin::locate
