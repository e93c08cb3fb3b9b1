// The entry of build_locate: binds the arguments (an unknown scoring mode
// fails here, before any git run), then runs the locate request detached and
// hands its compact text back as a str, its scored run freed afterwards.
#include "impact/late_release.hpp"
#include "locate/build_locate.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/errors.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::pyapi {

PyObject* build_locate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{
      "build_locate()",
      {"root_dir", "diff_range", "budget_tokens", "alpha", "tau", "scoring_mode", "timeout", "paths"},
      2};
  Arguments arguments(signature);
  locate::LocateRequest request;
  pipeline::ScoredRequest& scored = request.scored;
  std::string diff_range;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, scored.repo_root) ||
      !arguments.os_text(1, diff_range) || !arguments.optional_u32(2, request.budget_tokens))
    return nullptr;
  if (arguments.given(3) && !arguments.f64(3, scored.alpha)) return nullptr;
  if (!arguments.optional_f64(4, request.tau) || !arguments.scoring_mode(5, scored.scoring_mode)) return nullptr;
  if (arguments.given(6) && !arguments.u64(6, scored.timeout_secs)) return nullptr;
  if (arguments.given(7) && !arguments.os_text_list(7, scored.paths)) return nullptr;
  scored.target = pipeline::RunTarget::range(diff_range);

  tokens::prepare_in_background();
  // The run is freed on the release thread: a stopped request's return waited for it.
  RunResult<std::string> text =
      detached([&] { return locate::build_locate_document(request, impact::release_run_later); });
  if (!text) return error_to_pyerr(text.error());
  return to_py_str(*text);
}

}  // namespace tavolin::pyapi
