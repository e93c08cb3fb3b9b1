/*
 * Wraps an immutable pipeline state in a Python object bound to the thread that created it.
 * compute_scored_state runs the pipeline detached and passes the result to new_scored_state, which
 * records the current thread beside it. Later calls get the state back through
 * extract_scored_state, which checks the class before the thread, because the thread check reads
 * the object's own fields.
 */
#include "pyapi/scored_state.hpp"

#include <pythread.h>

#include <mutex>
#include <new>
#include <string>

#include "pipeline/driver.hpp"
#include "pyapi/errors.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::pyapi {
namespace {

constexpr const char* kTypeName = "_tavolin::pybridge::PyScoredState";

using StateHandle = std::shared_ptr<const pipeline::ScoredState>;

struct ScoredStateObject {
  PyObject_HEAD
  StateHandle state;
  unsigned long owner;  // the thread that made the handle
};

ScoredStateObject* as_handle(PyObject* self) { return reinterpret_cast<ScoredStateObject*>(self); }

bool on_owner_thread(PyObject* self) { return as_handle(self)->owner == PyThread_get_thread_ident(); }

// Dropped on a foreign thread, the state is reported and left allocated:
// it may only be released where it was made.
void report_foreign_drop() {
#if PY_VERSION_HEX >= 0x030C0000
  // The drop may happen while another exception is pending. It is set aside for the report and put
  // back afterwards.
  PyObject* pending = PyErr_GetRaisedException();
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
#endif
  const std::string message = std::string(kTypeName) + " is unsendable, but is being dropped on another thread";
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  // A deallocator has no caller to raise to, so the error is printed and cleared here.
  PyErr_WriteUnraisable(nullptr);
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(pending);
#else
  PyErr_Restore(type, value, traceback);
#endif
}

void scored_state_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (on_owner_thread(self)) {
    // tp_free releases raw memory only, so the C++ member is destroyed by hand first.
    as_handle(self)->state.~StateHandle();
  } else {
    report_foreign_drop();
    // The heap handle is never deleted, so its share keeps the state alive. The handle left in the
    // object is empty after the move, and destroying it releases nothing.
    new StateHandle(std::move(as_handle(self)->state));  // kept until the process ends
    as_handle(self)->state.~StateHandle();
  }
  type->tp_free(self);
  // An instance of a heap type holds a reference to its type. It is given back last, since tp_free
  // is reached through the type.
  Py_DECREF(type);
}

PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(scored_state_dealloc)},
    {0, nullptr},
};

// Python code can't instantiate the class, so new_scored_state alone sets up the state and owner
// fields.
PyType_Spec kSpec = {
    "_tavolin.PyScoredState", sizeof(ScoredStateObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, kSlots,
};

PyTypeObject* type_or_error() {
  PyTypeObject* type = scored_state_type();
  if (type == nullptr) PyErr_SetString(PyExc_RuntimeError, "cannot create the class PyScoredState");
  return type;
}

}  // namespace

PyTypeObject* scored_state_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  return reinterpret_cast<PyTypeObject*>(create_once(once, type, [] { return PyType_FromSpec(&kSpec); }));
}

PyObject* new_scored_state(StateHandle state) {
  PyTypeObject* type = type_or_error();
  if (type == nullptr) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  // tp_alloc runs no C++ constructor, so the handle is built in place; plain assignment would act
  // on an object that doesn't exist yet.
  new (&as_handle(self)->state) StateHandle(std::move(state));
  as_handle(self)->owner = PyThread_get_thread_ident();
  return self;
}

bool scored_state_argument(Arguments& arguments, size_t i, PyObject*& out) {
  PyTypeObject* type = type_or_error();
  return type != nullptr && arguments.instance(i, type, "PyScoredState", out);
}

bool share_on_owner_thread(PyObject* object, StateHandle& out) {
  if (!on_owner_thread(object)) {
    const std::string message = std::string(kTypeName) + " is unsendable, but sent to another thread";
    set_panic(message.c_str());
    return false;
  }
  // The copy adds a share, so the state outlives the Python handle if that is dropped during the
  // work.
  out = as_handle(object)->state;
  return true;
}

bool extract_scored_state(Arguments& arguments, size_t i, StateHandle& out) {
  PyObject* object = nullptr;
  return scored_state_argument(arguments, i, object) && share_on_owner_thread(object, out);
}

PyObject* compute_scored_state(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{
      "compute_scored_state()", {"root_dir", "diff_range", "alpha", "scoring_mode", "timeout"}, 2};
  Arguments arguments(signature);
  std::string diff_range;
  pipeline::ScoredRequest request;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, request.repo_root) ||
      !arguments.os_text(1, diff_range))
    return nullptr;
  if (arguments.given(2) && !arguments.f64(2, request.alpha)) return nullptr;
  if (!arguments.scoring_mode(3, request.scoring_mode)) return nullptr;
  if (arguments.given(4) && !arguments.u64(4, request.timeout_secs)) return nullptr;
  request.target = pipeline::RunTarget::range(diff_range);
  tokens::prepare_in_background();
  // The lambda reads only the C++ request, because Python objects must not be touched while
  // detached.
  auto computed = detached([&] { return pipeline::compute_scored_state(request); });
  if (!computed) return error_to_pyerr(computed.error());
  return new_scored_state(std::make_shared<const pipeline::ScoredState>(std::move(computed).value()));
}

}  // namespace tavolin::pyapi
