/*
 * Runs a locate request through the pipeline as one straight sequence with early returns on
 * failure. One LocateDocument is filled, cut and written in place, while the scored state stays
 * owned here until the text exists.
 */
#include "locate/build_locate.hpp"

#include "locate/document.hpp"
#include "locate/items.hpp"
#include "locate/trim.hpp"
#include "pipeline/select_fragments.hpp"

namespace tavolin::locate {

pipeline::SelectionResult empty_selection(const pipeline::ScoredState& state, std::optional<uint32_t> budget,
                                          std::optional<double> tau) {
  pipeline::SelectionResult selection;
  selection.commit_messages = state.commit_messages;
  selection.budget_requested = budget;
  selection.tau = tau.value_or(0.05);
  selection.budget_tokens = budget.value_or(0);
  selection.selection_budget = selection.budget_tokens;
  return selection;
}

RunResult<std::string> build_locate_document(const LocateRequest& request, const RunRelease& release) {
  // Checked before scoring, so a bad tau costs no pipeline work.
  if (request.tau)
    if (auto failure = pipeline::tau_failure(*request.tau)) return make_err(RunError(*failure));
  // The request is const, so the flag is cleared on a copy, whatever value the caller set.
  pipeline::ScoredRequest scored = request.scored;
  scored.reverse_reference = false;
  auto state = pipeline::compute_scored_state(scored);
  if (!state) return make_err(std::move(state).error());

  const pipeline::SelectionResult selection =
      state->fragments.empty() ? empty_selection(*state, request.budget_tokens, request.tau)
                               : pipeline::select_fragments(*state, request.budget_tokens, request.tau);
  LocateDocument doc;
  collect_candidates(doc, *state, selection);
  trim_to_budget(doc);
  std::string text = write_document(doc);
  // Reached only on success; the error returns above never call release. An empty function tests
  // false, and the state is then destroyed on return.
  if (release) release(std::move(state).value());
  return text;
}

}  // namespace tavolin::locate
