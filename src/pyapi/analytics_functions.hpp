// Native entries of the graph-analytics functions (each runs inside the frame).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tavolin::pyapi {

PyObject* hotspots(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* coupling_metrics(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* quotient_graph(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* to_mermaid(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_summary(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tavolin::pyapi
