// get_raw_diff_text and withheld_paths: the change itself and the list of
// withheld paths, for front ends that show them without leaking what must
// stay private. Both detach: they run git.
#include "pyapi/convert.hpp"
#include "pyapi/errors.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/raw_diff.hpp"
#include "sanitize/secret_paths.hpp"

namespace tavolin::pyapi {

PyObject* get_raw_diff_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"get_raw_diff_text()", {"root_dir", "diff_range", "timeout", "paths"}, 2};
  Arguments arguments(signature);
  std::string root, diff_range;
  uint64_t timeout = 300;
  std::vector<std::string> paths;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, root) || !arguments.os_text(1, diff_range) ||
      (arguments.given(2) && !arguments.u64(2, timeout)) || !arguments.os_text_list(3, paths))
    return nullptr;
  std::optional<std::string> range;
  if (!diff_range.empty()) range.emplace(diff_range);
  auto raw = detached([&] {
    // The call's timeout bounds its own git children and ends with the call.
    resource::RequestTimeoutScope timeout_scope(timeout);
    return sanitize::raw_diff_text(root, range, paths);
  });
  if (!raw.ok()) return error_to_pyerr(RunError(std::move(raw).error()));
  PyObject* text = to_py_str(raw->text);
  if (text == nullptr) return nullptr;
  PyObject* categories = to_py_str_list(raw->summary.categories);
  if (categories == nullptr) {
    Py_DECREF(text);
    return nullptr;
  }
  return Py_BuildValue("(NKN)", text, static_cast<unsigned long long>(raw->summary.count), categories);
}

PyObject* withheld_paths(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"withheld_paths()", {"root_dir", "rel_paths"}, 2};
  Arguments arguments(signature);
  std::string root;
  std::vector<std::string> rel_paths;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, root) || !arguments.os_text_list(1, rel_paths))
    return nullptr;
  std::vector<std::string> withheld = detached([&] { return sanitize::withheld_paths(root, rel_paths); });
  return to_py_str_list(withheld, to_py_fs_str);
}

}  // namespace tavolin::pyapi
