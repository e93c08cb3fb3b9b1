// The Python class PyProjectGraph: the immutable handle of a whole-repository
// project graph, made only by build_project_graph and read by the graph
// functions through their `pg` argument.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "graph/repository_graph.hpp"
#include "pyapi/frame.hpp"

namespace tavolin::pyapi {

// The class's type object, created once per process; nullptr (no exception
// set) when creation failed.
PyTypeObject* project_graph_type();

// A new handle owning the contents, or nullptr with the exception set.
PyObject* new_project_graph(graph::RepositoryGraph contents);

// The handle's contents from argument i, or false with the argument's
// TypeError set. The contents live while the caller's argument does.
bool extract_project_graph(Arguments& arguments, size_t i, const graph::RepositoryGraph*& out);

}  // namespace tavolin::pyapi
