// Native entries of the module functions (each runs inside the frame).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tavolin::pyapi {

PyObject* count_tokens(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* is_secret_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Both arguments are required; an empty diff_range is resolved as no range at all.
PyObject* resolve_diff_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* sanitize_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* get_raw_diff_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* withheld_paths(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* get_language_for_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Builds with the interpreter released and returns a new graph handle, or raises through
// error_to_pyerr.
PyObject* build_project_graph(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// The optional level defaults to "fragment"; a level the export view refuses raises ValueError.
PyObject* graph_to_json_string(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* build_impact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Shares binding, level handling and errors with graph_to_json_string; only the writer differs.
PyObject* graph_to_graphml_string(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* build_locate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Raises ValueError for an event other than pretooluse or posttooluse, and returns None when the
// hook has no answer.
PyObject* hook_respond(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tavolin::pyapi
