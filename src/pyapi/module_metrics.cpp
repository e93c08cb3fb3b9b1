/*
 * Wraps one C++ metrics value in a Python object whose properties read it and cannot be set.
 * new_module_metrics fetches the type, allocates an instance and constructs the value inside it;
 * the getters then convert one field per access, and metrics_dealloc destroys the value before the
 * memory goes. The type is created on first request and shared by the whole process.
 */
#include "pyapi/module_metrics.hpp"

#include <mutex>
#include <new>

#include "pyapi/convert.hpp"
#include "pyapi/frame.hpp"

namespace tavolin::pyapi {
namespace {

struct ModuleMetricsObject {
  PyObject_HEAD
  analytics::ModuleMetrics metrics;
};

// Casts without a check: the getters are reached through the type's descriptors, which reject
// objects of another class first.
const analytics::ModuleMetrics& metrics_of(PyObject* self) {
  return reinterpret_cast<ModuleMetricsObject*>(self)->metrics;
}

// tp_free releases raw memory and runs no C++ destructor, so the value is destroyed by hand before
// it. The type is read first because self is gone afterwards, and its reference is dropped last,
// since each instance of a heap type holds one.
void metrics_dealloc(PyObject* self) {
  using analytics::ModuleMetrics;
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<ModuleMetricsObject*>(self)->metrics.~ModuleMetrics();
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* name(PyObject* self, void*) { return to_py_str(metrics_of(self).name); }
PyObject* cohesion(PyObject* self, void*) { return PyFloat_FromDouble(metrics_of(self).cohesion); }
PyObject* coupling(PyObject* self, void*) { return PyFloat_FromDouble(metrics_of(self).coupling); }
PyObject* instability(PyObject* self, void*) { return PyFloat_FromDouble(metrics_of(self).instability); }
PyObject* fan_in(PyObject* self, void*) { return PyLong_FromUnsignedLong(metrics_of(self).fan_in); }
PyObject* fan_out(PyObject* self, void*) { return PyLong_FromUnsignedLong(metrics_of(self).fan_out); }

// The null setter makes assignment raise AttributeError; the all-null entry ends the table.
PyGetSetDef kProperties[] = {
    {"name", name, nullptr, nullptr, nullptr},
    {"cohesion", cohesion, nullptr, nullptr, nullptr},
    {"coupling", coupling, nullptr, nullptr, nullptr},
    {"instability", instability, nullptr, nullptr, nullptr},
    {"fan_in", fan_in, nullptr, nullptr, nullptr},
    {"fan_out", fan_out, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(metrics_dealloc)},
    {Py_tp_getset, kProperties},
    {0, nullptr},
};

// Instantiation from Python is barred because it would yield an object whose metrics were not
// constructed, which the getters and the deallocator rely on.
PyType_Spec kSpec = {
    "_tavolin.PyModuleMetrics", sizeof(ModuleMetricsObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, kSlots,
};

}  // namespace

// The static keeps the reference, so callers get a borrowed pointer and must not release it.
PyTypeObject* module_metrics_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  return reinterpret_cast<PyTypeObject*>(create_once(once, type, [] { return PyType_FromSpec(&kSpec); }));
}

PyObject* new_module_metrics(analytics::ModuleMetrics metrics) {
  PyTypeObject* type = module_metrics_type();
  if (type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "cannot create the class PyModuleMetrics");
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  // tp_alloc hands out zeroed memory with no C++ object in it, so the value is constructed in
  // place; an assignment would act on an object that does not exist yet.
  new (&reinterpret_cast<ModuleMetricsObject*>(self)->metrics) analytics::ModuleMetrics(std::move(metrics));
  return self;
}

}  // namespace tavolin::pyapi
