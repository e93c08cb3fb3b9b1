/*
 * Keeps a quotient graph inside a Python object that shows Python its node and edge counts and
 * nothing else of its content. new_quotient_graph moves the graph into a shared pointer and
 * constructs that in a new instance; extract_quotient_graph checks an argument's class and lends
 * the graph to C++ code without copying it. Both go through quotient_graph_type, which creates the
 * type on first use.
 */
#include "pyapi/quotient_graph.hpp"

#include <memory>
#include <mutex>
#include <new>

namespace tavolin::pyapi {
namespace {

using Contents = std::shared_ptr<const analytics::QuotientGraph>;

struct QuotientGraphObject {
  PyObject_HEAD
  Contents contents;
};

// Relies on self being an instance filled by new_quotient_graph; neither the class nor the pointer
// is checked here.
const analytics::QuotientGraph& contents_of(PyObject* self) {
  return *reinterpret_cast<QuotientGraphObject*>(self)->contents;
}

// The pointer is destroyed by hand because tp_free knows nothing of C++ members; the type's
// reference goes last, after its tp_free has been used.
void quotient_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<QuotientGraphObject*>(self)->contents.~Contents();
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* node_count(PyObject* self, void*) { return PyLong_FromSize_t(contents_of(self).nodes.size()); }
PyObject* edge_count(PyObject* self, void*) { return PyLong_FromSize_t(contents_of(self).edges.size()); }

PyGetSetDef kProperties[] = {
    {"node_count", node_count, nullptr, nullptr, nullptr},
    {"edge_count", edge_count, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With no repr slot, the object prints in Python's default form, unlike PyProjectGraph.
PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(quotient_dealloc)},
    {Py_tp_getset, kProperties},
    {0, nullptr},
};

// The instance size covers the Python header and the shared pointer, not the graph, which lives in
// its own allocation.
PyType_Spec kSpec = {
    "_tavolin.PyQuotientGraph", sizeof(QuotientGraphObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, kSlots,
};

}  // namespace

PyTypeObject* quotient_graph_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  return reinterpret_cast<PyTypeObject*>(create_once(once, type, [] { return PyType_FromSpec(&kSpec); }));
}

PyObject* new_quotient_graph(analytics::QuotientGraph graph) {
  PyTypeObject* type = quotient_graph_type();
  if (type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "cannot create the class PyQuotientGraph");
    return nullptr;
  }
  // Comes before tp_alloc so that an exception here cannot leave behind an instance without a
  // constructed pointer.
  auto shared = std::make_shared<const analytics::QuotientGraph>(std::move(graph));
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  new (&reinterpret_cast<QuotientGraphObject*>(self)->contents) Contents(std::move(shared));
  return self;
}

// Lends a plain pointer into the object and writes out on success alone.
bool extract_quotient_graph(Arguments& arguments, size_t i, const analytics::QuotientGraph*& out) {
  PyTypeObject* type = quotient_graph_type();
  if (type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "cannot create the class PyQuotientGraph");
    return false;
  }
  PyObject* object = nullptr;
  if (!arguments.instance(i, type, "PyQuotientGraph", object)) return false;
  out = &contents_of(object);
  return true;
}

}  // namespace tavolin::pyapi
