// is_secret_path and sanitize_text: the secret-path policy and the redaction
// pass, for the surfaces that Python reads itself. Both run attached (cheap).
#include "pyapi/convert.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"
#include "sanitize/redaction.hpp"
#include "sanitize/secret_paths.hpp"

namespace tavolin::pyapi {

// A failed bind or conversion returns nullptr before the policy runs, so a bad argument can't be
// mistaken for the answer False.
PyObject* is_secret_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"is_secret_path()", {"path"}, 1};
  Arguments arguments(signature);
  std::string path;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, path)) return nullptr;
  return PyBool_FromLong(sanitize::is_secret_path(path));
}

PyObject* sanitize_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"sanitize_text()", {"text"}, 1};
  Arguments arguments(signature);
  std::string_view text;
  // The view goes straight to redact_text without a copy, because the thread stays attached until
  // the result is built.
  if (!arguments.bind(args, nargs, kwnames) || !arguments.text(0, text)) return nullptr;
  sanitize::RedactedText redacted = sanitize::redact_text(text);
  PyObject* categories = to_py_str_list(redacted.summary.categories);
  if (categories == nullptr) return nullptr;
  // The N format hands the reference to categories over to the tuple, so no decref follows. The
  // explicit size lets text with embedded NUL characters through whole.
  return Py_BuildValue("(s#KN)", redacted.text.data(), static_cast<Py_ssize_t>(redacted.text.size()),
                       static_cast<unsigned long long>(redacted.summary.count), categories);
}

}  // namespace tavolin::pyapi
