// The Python class PyScoredState, the opaque handle of one scored request,
// and compute_scored_state, the only function that makes one. A handle
// belongs to the thread that made it: selections on it run there.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "pipeline/scored_state.hpp"
#include "pyapi/frame.hpp"

namespace tavolin::pyapi {

// The class's type object, created once per process; nullptr (no exception
// set) when creation failed.
PyTypeObject* scored_state_type();

// A new handle owned by the current thread, or nullptr with the exception set.
PyObject* new_scored_state(std::shared_ptr<const pipeline::ScoredState> state);

// The PyScoredState of argument i (borrowed), or false with its TypeError set.
bool scored_state_argument(Arguments& arguments, size_t i, PyObject*& out);

// A new share of the state behind a PyScoredState, or false with the panic
// exception set on a thread that does not own the handle.
bool share_on_owner_thread(PyObject* object, std::shared_ptr<const pipeline::ScoredState>& out);

// scored_state_argument, then share_on_owner_thread.
bool extract_scored_state(Arguments& arguments, size_t i, std::shared_ptr<const pipeline::ScoredState>& out);

PyObject* compute_scored_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tavolin::pyapi
