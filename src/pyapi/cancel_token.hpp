// The Python class CancelToken: a flag the caller can set from any thread to
// withdraw the requests that run inside the token's scope.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tavolin::pyapi {

// The class's type object, created once per process; nullptr (no exception
// set) when creation failed.
PyTypeObject* cancel_token_type();

}  // namespace tavolin::pyapi
