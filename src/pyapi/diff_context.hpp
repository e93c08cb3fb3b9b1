// The entries that produce the diff-context result dictionary: a whole
// request (the scored road, or the full road over the changed files) and a
// selection on a kept scored state.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tavolin::pyapi {

PyObject* build_diff_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* select_with_params(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tavolin::pyapi
