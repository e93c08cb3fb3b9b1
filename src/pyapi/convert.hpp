// Conversions of native results into Python objects (new references, or
// nullptr with the Python exception set).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavolin::pyapi {

PyObject* to_py_str(std::string_view text);
// For texts that need not be UTF-8 (paths): what cannot be decoded becomes U+FFFD.
PyObject* to_py_str_lossy(std::string_view text);
template <class Texts>
PyObject* to_py_str_list(const Texts& texts) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const auto& text : texts) {
    PyObject* item = to_py_str(text);
    if (item == nullptr || PyList_Append(list, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return list;
}

}  // namespace tavolin::pyapi
