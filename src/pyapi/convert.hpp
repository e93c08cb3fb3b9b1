// Conversions of native results into Python objects (new references, or
// nullptr with the Python exception set).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavolin::pyapi {

// Bytes that are not UTF-8 (a path the system gave us) become U+FFFD.
PyObject* to_py_str(std::string_view text);
// A text the caller gave as os_text, back as os.fsdecode would give it.
PyObject* to_py_fs_str(std::string_view text);

template <class Texts>
PyObject* to_py_str_list(const Texts& texts, PyObject* (*convert)(std::string_view) = to_py_str) {
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const auto& text : texts) {
    PyObject* item = convert(text);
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
