// The Python class PyQuotientGraph: an opaque, read-only quotient graph made
// by quotient_graph and rendered by to_mermaid.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "analytics/quotient_graph.hpp"
#include "pyapi/frame.hpp"

namespace tavolin::pyapi {

// The class's type object, created once per process; nullptr (no exception
// set) when creation failed.
PyTypeObject* quotient_graph_type();

// A new object owning the graph, or nullptr with the exception set.
PyObject* new_quotient_graph(analytics::QuotientGraph graph);

// The graph of argument i, or false with the argument's TypeError set. The
// graph lives while the caller's argument does.
bool extract_quotient_graph(Arguments& arguments, size_t i, const analytics::QuotientGraph*& out);

}  // namespace tavolin::pyapi
