// resolve_diff_range: what a diff-range text stands for. A duration window
// answers the commit it resolved to; any other text comes back as given.
#include "git/range.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/errors.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"

namespace tavolin::pyapi {

PyObject* resolve_diff_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"resolve_diff_range()", {"root_dir", "diff_range"}, 2};
  Arguments arguments(signature);
  std::string root, diff_range;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, root) || !arguments.os_text(1, diff_range))
    return nullptr;
  std::optional<std::string> range;
  if (!diff_range.empty()) range.emplace(diff_range);
  auto resolved = detached([&] { return git::resolve_diff_range(root, range); });
  if (!resolved.ok()) return error_to_pyerr(RunError(std::move(resolved).error()));
  if (resolved->window) return to_py_str(resolved->range.value_or(""));
  return to_py_fs_str(diff_range);
}

}  // namespace tavolin::pyapi
