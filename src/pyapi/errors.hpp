// The module's exception types and the one conversion of engine errors into
// Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "pipeline/request/run_error.hpp"

namespace tavolin::pyapi {

// Created once per process; nullptr (with no exception set) if creation failed.
PyObject* git_error_type();
PyObject* compute_timeout_error_type();

// Sets the Python exception for a run error and returns nullptr:
// GitError (found beneath any context), ValueError/LookupError for symbol
// queries, else RuntimeError with the outermost message alone.
PyObject* error_to_pyerr(const RunError& error);

}  // namespace tavolin::pyapi
