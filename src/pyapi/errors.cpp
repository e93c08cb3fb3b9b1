/*
 * Creates the module's exception types on first use and maps a RunError to a Python exception.
 * error_to_pyerr tries the git error first, then the symbol query error, and falls back to
 * RuntimeError; its nullptr result lets an entry return the call directly.
 */
#include "pyapi/errors.hpp"

#include <stdexcept>

#include "pyapi/frame.hpp"

namespace tavolin::pyapi {

PyObject* git_error_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  return create_once(once, type, [] { return PyErr_NewException("_tavolin.GitError", PyExc_Exception, nullptr); });
}

PyObject* compute_timeout_error_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  return create_once(once, type, [] {
    return PyErr_NewException("_tavolin.ComputeTimeoutError", PyExc_TimeoutError, nullptr);
  });
}

PyObject* error_to_pyerr(const RunError& error) {
  if (const git::GitError* git = error.git_error()) {
    PyObject* type = git_error_type();
    // The type getter leaves no exception set on failure, so this throws and run_frame reports a
    // panic.
    if (type == nullptr) throw std::runtime_error("cannot create the exception type GitError");
    set_error_text(type, git->display());
  } else if (const pipeline::SymbolQueryError* query = error.symbol_query_error()) {
    set_error_text(query->malformed ? PyExc_ValueError : PyExc_LookupError, query->message);
  } else {
    set_error_text(PyExc_RuntimeError, error.message());
  }
  return nullptr;
}

}  // namespace tavolin::pyapi
