// The entries that produce the diff-context result dictionary: a whole
// request (the scored road, or the full road over the changed files) and a
// selection on a kept scored state.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

namespace tavolin::pyapi {

// "tau must be a finite value >= 0, got <value>" unless tau is finite and >= 0.
std::optional<std::string> tau_failure(double tau);

PyObject* build_diff_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* select_with_params(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tavolin::pyapi
