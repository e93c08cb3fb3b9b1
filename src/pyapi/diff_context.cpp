/*
 * Converts a call's arguments to native values, runs the diff-context work with the interpreter
 * released, and turns the resulting document into a dict. build_diff_context takes one of two
 * roads: the scored one computes a state, selects on it and hands it off for release, while the
 * full one goes to the full-diff pipeline. select_with_params starts from the state behind an
 * existing handle and shares select_on with the scored road, so a new budget or tau needs no new
 * scoring. Python objects are touched only outside the detached sections.
 */
#include "pyapi/diff_context.hpp"

#include "impact/late_release.hpp"
#include "pipeline/assembly.hpp"
#include "pipeline/driver.hpp"
#include "pipeline/full_diff.hpp"
#include "pipeline/select_fragments.hpp"
#include "platform/clock.hpp"
#include "pyapi/context_dict.hpp"
#include "pyapi/errors.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/scored_state.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::pyapi {
namespace {

struct SelectionArgs {
  std::optional<uint32_t> budget;
  std::optional<double> tau;
  bool no_content = false;
};

// A state without fragments has nothing to select from, so it is assembled directly and the
// budget, tau and no_content are not consulted.
render::DiffContext select_on(const pipeline::ScoredState& state, const SelectionArgs& args) {
  if (state.fragments.empty()) return pipeline::assemble_unselected(state);
  return pipeline::select_and_assemble(state, args.budget, args.tau, args.no_content);
}

RunResult<render::DiffContext> scored_road(const pipeline::ScoredRequest& request, const SelectionArgs& args) {
  // Checked before scoring, so a refused tau costs no computation.
  if (args.tau)
    if (auto failure = pipeline::tau_failure(*args.tau)) return make_err(RunError(*failure));
  auto state = pipeline::compute_scored_state(request);
  if (!state) return make_err(std::move(state).error());
  render::DiffContext doc = select_on(*state, args);
  // Freed on the release thread: a stopped request's return waited for it.
  impact::release_run_later(std::move(state).value());
  return doc;
}

PyObject* finished(RunResult<render::DiffContext> doc, std::optional<double> elapsed_ms) {
  if (!doc) return error_to_pyerr(doc.error());
  return context_to_dict(*doc, elapsed_ms);
}

}  // namespace

PyObject* build_diff_context(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"build_diff_context()",
                                   {"root_dir", "diff_range", "budget_tokens", "alpha", "tau", "no_content", "full",
                                    "scoring_mode", "timeout", "paths"},
                                   2};
  Arguments arguments(signature);
  pipeline::ScoredRequest request;
  std::string diff_range;
  SelectionArgs selection;
  bool full = false;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, request.repo_root) ||
      !arguments.os_text(1, diff_range) || !arguments.optional_u32(2, selection.budget))
    return nullptr;
  // Tests given, not present: an explicit None for alpha reaches f64 and raises TypeError, while
  // None for budget_tokens or tau means unset.
  if (arguments.given(3) && !arguments.f64(3, request.alpha)) return nullptr;
  if (!arguments.optional_f64(4, selection.tau) || !arguments.boolean(5, selection.no_content) ||
      !arguments.boolean(6, full) || !arguments.scoring_mode(7, request.scoring_mode))
    return nullptr;
  if (arguments.given(8) && !arguments.u64(8, request.timeout_secs)) return nullptr;
  if (arguments.given(9) && !arguments.os_text_list(9, request.paths)) return nullptr;
  request.target = pipeline::RunTarget::range(diff_range);

  const platform::Instant start = platform::now();
  tokens::prepare_in_background();
  // The lambda runs without the interpreter, so it may use only the native values converted above
  // and must report failure through RunResult, not through a Python exception.
  auto doc = detached([&]() -> RunResult<render::DiffContext> {
    if (!full) return scored_road(request, selection);
    pipeline::FullDiffRequest road{request.repo_root, std::nullopt, request.paths, selection.no_content,
                                   request.timeout_secs};
    // An empty diff_range leaves the range unset instead of passing an empty text on.
    if (!diff_range.empty()) road.range = diff_range;
    return pipeline::full_diff_road(road);
  });
  // The time starts after argument conversion and includes any wait to get the interpreter back.
  return finished(std::move(doc), platform::elapsed_ms(start));
}

PyObject* select_with_params(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"select_with_params()", {"state", "budget_tokens", "tau", "no_content"}, 1};
  Arguments arguments(signature);
  PyObject* handle = nullptr;
  std::shared_ptr<const pipeline::ScoredState> state;
  SelectionArgs selection;
  // Every argument is converted before the handle's thread is checked.
  if (!arguments.bind(args, nargs, kwnames) || !scored_state_argument(arguments, 0, handle) ||
      !arguments.optional_u32(1, selection.budget) || !arguments.optional_f64(2, selection.tau) ||
      !arguments.boolean(3, selection.no_content) || !share_on_owner_thread(handle, state))
    return nullptr;
  // The shared pointer taken above keeps the state alive while other Python threads run.
  render::DiffContext doc = detached([&] { return select_on(*state, selection); });
  return context_to_dict(doc, std::nullopt);
}

}  // namespace tavolin::pyapi
