/*
 * Converts a rendered JSON value into Python objects by recursion: json_to_py picks the conversion
 * by type, and the array and object helpers call it again for their items. A failure at any depth
 * returns null with the exception set, and each level releases its partial container on the way
 * out.
 */
#include "pyapi/context_dict.hpp"

#include "pyapi/convert.hpp"
#include "render/json_writers.hpp"

namespace tavolin::pyapi {
namespace {

PyObject* array_to_py(const nlohmann::ordered_json& value) {
  // Created at full size with null slots, which are tolerated if the list is dropped halfway.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(value.size()));
  if (list == nullptr) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& item : value) {
    PyObject* converted = json_to_py(item);
    if (converted == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    // The list takes over the reference, so there is no release here.
    PyList_SET_ITEM(list, i++, converted);
  }
  return list;
}

PyObject* object_to_py(const nlohmann::ordered_json& value) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const auto& [key, item] : value.items()) {
    PyObject* converted = json_to_py(item);
    if (converted == nullptr || PyDict_SetItemString(dict, key.c_str(), converted) != 0) {
      Py_XDECREF(converted);
      Py_DECREF(dict);
      return nullptr;
    }
    // The dict took its own reference, so ours must go, unlike in the list case.
    Py_DECREF(converted);
  }
  return dict;
}

}  // namespace

PyObject* json_to_py(const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::null: Py_RETURN_NONE;
    case Type::boolean: return PyBool_FromLong(value.get<bool>() ? 1 : 0);
    // Kept apart from the signed case so that values from 2^63 up are not turned negative.
    case Type::number_unsigned: return PyLong_FromUnsignedLongLong(value.get<uint64_t>());
    case Type::number_integer: return PyLong_FromLongLong(value.get<int64_t>());
    case Type::number_float: return PyFloat_FromDouble(value.get<double>());
    case Type::string: return to_py_str(value.get_ref<const std::string&>());
    case Type::array: return array_to_py(value);
    case Type::object: return object_to_py(value);
    default:
      PyErr_SetString(PyExc_RuntimeError, "cannot convert a result value");
      return nullptr;
  }
}

PyObject* context_to_dict(const render::DiffContext& doc, std::optional<double> elapsed_ms) {
  return json_to_py(render::context_value(doc, elapsed_ms));
}

}  // namespace tavolin::pyapi
