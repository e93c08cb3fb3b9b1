// count_tokens: the o200k_base count of a text, scaled by the safety factor.
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::pyapi {

PyObject* count_tokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"count_tokens()", {"text"}, 1};
  Arguments arguments(signature);
  std::string_view text;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.text(0, text)) return nullptr;
  // The copy is made while still attached, so the detached count reads memory that this call owns
  // and not the view bound to the argument.
  std::string copy(text);
  auto counted = detached([&] { return tokens::count_tokens(copy); });
  if (!counted.ok()) {
    set_error_text(PyExc_RuntimeError, counted.error());
    return nullptr;
  }
  // The factor is applied after counting, so callers get the scaled figure and not the raw count.
  return PyLong_FromUnsignedLong(tokens::scaled_count(counted.value(), tokens::safety_factor()));
}

}  // namespace tavolin::pyapi
