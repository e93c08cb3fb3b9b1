// get_language_for_file: the language name a path maps to, from the path alone.
#include "languages/detection.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"

namespace tavolin::pyapi {

PyObject* get_language_for_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"get_language_for_file()", {"path"}, 1};
  Arguments arguments(signature);
  std::string path;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, path)) return nullptr;
  std::optional<std::string_view> language = languages::language_for_path(path);
  if (!language) Py_RETURN_NONE;
  return to_py_str(*language);
}

}  // namespace tavolin::pyapi
