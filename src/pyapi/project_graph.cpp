/*
 * Holds a repository graph behind a Python handle that reports its counts and root and lets other
 * functions borrow the graph. new_project_graph moves the graph into a shared pointer to const and
 * constructs that pointer inside a new instance; extract_project_graph later checks an argument's
 * class and hands out the address of the same graph, with no copy made. The graph is not changed
 * after construction, and the handle's share of it ends in graph_dealloc.
 */
#include "pyapi/project_graph.hpp"

#include <mutex>
#include <new>
#include <string>

#include "pyapi/convert.hpp"

namespace tavolin::pyapi {
namespace {

struct ProjectGraphObject {
  PyObject_HEAD
  std::shared_ptr<const graph::RepositoryGraph> contents;
};

// Dereferences without a null check: new_project_graph, which fills the pointer, stores one from
// make_shared.
const graph::RepositoryGraph& contents_of(PyObject* self) {
  return *reinterpret_cast<ProjectGraphObject*>(self)->contents;
}

// Ends the handle's share of the graph, then frees the memory and drops the instance's reference
// to its heap type. The alias is there to name the destructor.
void graph_dealloc(PyObject* self) {
  using Contents = std::shared_ptr<const graph::RepositoryGraph>;
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<ProjectGraphObject*>(self)->contents.~Contents();
  type->tp_free(self);
  Py_DECREF(type);
}

// Counts the fragment list itself, whereas node_count asks the graph, so the two are separate
// figures.
PyObject* fragment_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(contents_of(self).fragments.size());
}
PyObject* node_count(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(contents_of(self).node_count()); }
PyObject* edge_count(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(contents_of(self).edge_count()); }

PyObject* root_dir(PyObject* self, void*) {
  return to_py_str(contents_of(self).root_dir);
}

// Gives, for instance, "ProjectGraph(fragments=3, nodes=3, edges=2)", without the Py prefix of the
// class name.
PyObject* graph_repr(PyObject* self) {
  const graph::RepositoryGraph& g = contents_of(self);
  std::string text = "ProjectGraph(fragments=" + std::to_string(g.fragments.size()) +
                     ", nodes=" + std::to_string(g.node_count()) + ", edges=" + std::to_string(g.edge_count()) + ")";
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyGetSetDef kProperties[] = {
    {"fragment_count", fragment_count, nullptr, nullptr, nullptr},
    {"node_count", node_count, nullptr, nullptr, nullptr},
    {"edge_count", edge_count, nullptr, nullptr, nullptr},
    {"root_dir", root_dir, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(graph_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(graph_repr)},
    {Py_tp_getset, kProperties},
    {0, nullptr},
};

// Barring instantiation keeps Python from making a handle with a null graph, which contents_of
// would dereference.
PyType_Spec kSpec = {
    "_tavolin.PyProjectGraph", sizeof(ProjectGraphObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, kSlots,
};

}  // namespace

// Returns a borrowed pointer; the static holds the reference.
PyTypeObject* project_graph_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  return reinterpret_cast<PyTypeObject*>(create_once(once, type, [] { return PyType_FromSpec(&kSpec); }));
}

PyObject* new_project_graph(graph::RepositoryGraph contents) {
  PyTypeObject* type = project_graph_type();
  if (type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "cannot create the class PyProjectGraph");
    return nullptr;
  }
  // Done before the allocation: if this throws, no Python object exists yet whose deallocator
  // would meet an unconstructed pointer. Moving the shared pointer in afterwards cannot throw, and
  // if tp_alloc fails, the graph is freed on return.
  auto shared = std::make_shared<const graph::RepositoryGraph>(std::move(contents));
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  new (&reinterpret_cast<ProjectGraphObject*>(self)->contents) std::shared_ptr<const graph::RepositoryGraph>(std::move(shared));
  return self;
}

// Takes no reference to the handle or share of the graph, so out must not be kept beyond the call
// that holds the argument. On failure out is left as it was.
bool extract_project_graph(Arguments& arguments, size_t i, const graph::RepositoryGraph*& out) {
  PyTypeObject* type = project_graph_type();
  if (type == nullptr) {
    // project_graph_type reports failure without an exception, so one is set here before returning
    // false.
    PyErr_SetString(PyExc_RuntimeError, "cannot create the class PyProjectGraph");
    return false;
  }
  PyObject* object = nullptr;
  if (!arguments.instance(i, type, "PyProjectGraph", object)) return false;
  out = &contents_of(object);
  return true;
}

}  // namespace tavolin::pyapi
