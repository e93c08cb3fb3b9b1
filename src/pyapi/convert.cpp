/*
 * Turns native byte views into new Python strings, passing explicit lengths so that an embedded
 * NUL does not cut them.
 */
#include "pyapi/convert.hpp"

namespace tavolin::pyapi {

PyObject* to_py_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* to_py_fs_str(std::string_view text) {
  return PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace tavolin::pyapi
