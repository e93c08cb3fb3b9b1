// The Python class PyModuleMetrics: one read-only record of coupling_metrics.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "analytics/coupling.hpp"

namespace tavolin::pyapi {

// The class's type object, created once per process; nullptr (no exception
// set) when creation failed.
PyTypeObject* module_metrics_type();

// A new record, or nullptr with the exception set.
PyObject* new_module_metrics(analytics::ModuleMetrics metrics);

}  // namespace tavolin::pyapi
