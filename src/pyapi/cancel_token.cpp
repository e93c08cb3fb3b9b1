/*
 * Gives Python an object around a shared atomic flag. Creating a token makes the flag in its unset
 * state, cancel sets it and the cancelled property reads it. The scope method installs the flag
 * for the current thread while it calls back into Python, which is how the work sees a cancel made
 * elsewhere. Nothing here clears the flag, so a cancelled token stays cancelled.
 */
#include "pyapi/cancel_token.hpp"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "pyapi/frame.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::pyapi {
namespace {

// The Python header must come first, because the same address is used as a PyObject. The flag is a
// C++ member in memory Python allocates, so token_new constructs it and token_dealloc destroys it
// by hand.
struct CancelTokenObject {
  PyObject_HEAD
  resource::CancelFlag flag;
};

CancelTokenObject* as_token(PyObject* self) { return reinterpret_cast<CancelTokenObject*>(self); }

// Binds a classic (tuple, dict) call against a signature, with the frame's messages.
bool bind_classic_call(Arguments& arguments, PyObject* args, PyObject* kwargs) {
  // Lays the call out in the vector form: positional values first, then keyword values in the
  // order of their names. A call (1, x=2) gives values 1 and 2, npos 1 and names ("x",). The
  // values are borrowed from args and kwargs.
  std::vector<PyObject*> values;
  const Py_ssize_t npos = args ? PyTuple_GET_SIZE(args) : 0;
  for (Py_ssize_t i = 0; i < npos; ++i) values.push_back(PyTuple_GET_ITEM(args, i));
  PyObject* kwnames = nullptr;
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
    kwnames = PyTuple_New(PyDict_GET_SIZE(kwargs));
    if (kwnames == nullptr) return false;
    Py_ssize_t position = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      // PyTuple_SET_ITEM takes over a reference while PyDict_Next just lends one, hence the new
      // reference for the key.
      PyTuple_SET_ITEM(kwnames, k++, Py_NewRef(key));
      values.push_back(value);
    }
  }
  const bool bound = arguments.bind(values.data(), npos, kwnames);
  Py_XDECREF(kwnames);
  return bound;
}

PyObject* token_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_frame([&]() -> PyObject* {
    static const Signature signature{"CancelToken()", {}, 0};
    Arguments arguments(signature);
    if (!bind_classic_call(arguments, args, kwargs)) return nullptr;
    // Made before the object is allocated, so if this allocation throws there is no half-built
    // object to release.
    resource::CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // tp_alloc returns zeroed memory and runs no constructor, so the flag is constructed in place.
    new (&as_token(self)->flag) resource::CancelFlag(std::move(flag));
    return self;
  });
}

void token_dealloc(PyObject* self) {
  using resource::CancelFlag;
  // Read before the memory is freed. An instance of a heap type holds a reference to its type,
  // which is dropped last because tp_free is still called through it.
  PyTypeObject* type = Py_TYPE(self);
  as_token(self)->flag.~CancelFlag();
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* token_cancel(PyObject* self, PyObject*) {
  // Relaxed order is enough because the flag publishes no other data.
  as_token(self)->flag->store(true, std::memory_order_relaxed);
  Py_RETURN_NONE;
}

// Runs `work` attached, on this thread, with the token's flag as the thread's
// cancel flag; the previous flag is back on every exit, and whatever `work`
// returns or raises passes through unchanged.
PyObject* token_scope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"CancelToken.scope()", {"work"}, 1};
  Arguments arguments(signature);
  if (!arguments.bind(args, nargs, kwnames)) return nullptr;
  // Restores the previous flag in its destructor, after the call below has returned, so nested
  // scopes unwind in order.
  resource::CancelFlagScope installed(as_token(self)->flag);
  return PyObject_CallNoArgs(arguments.raw(0));
}

PyObject* token_cancelled(PyObject* self, void*) {
  return PyBool_FromLong(as_token(self)->flag->load(std::memory_order_relaxed));
}

PyMethodDef kMethods[] = {
    {"cancel", token_cancel, METH_NOARGS, "cancel($self)\n--\n\n"},
    {"scope", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(framed<token_scope>)),
     METH_FASTCALL | METH_KEYWORDS, "scope($self, work)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kProperties[] = {
    {"cancelled", token_cancelled, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kDoc =
    "CancelToken()\n--\n\n"
    "A withdrawable request: `scope(fn)` runs `fn` so that every pipeline it\n"
    "starts on this thread stops at its next poll, and every git child it is\n"
    "waiting on is killed, once `cancel()` is called from any thread. The MCP\n"
    "server cancels on its own deadline and on the client's cancellation, so a\n"
    "worker it abandons does not run on to completion.";

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(token_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(token_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kProperties},
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {0, nullptr},
};

// Without the base-type flag the class cannot be subclassed, and the immutable flag blocks changes
// to its attributes.
PyType_Spec kSpec = {
    "_tavolin.CancelToken", sizeof(CancelTokenObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kSlots,
};

}  // namespace

PyTypeObject* cancel_token_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  return reinterpret_cast<PyTypeObject*>(create_once(once, type, [] { return PyType_FromSpec(&kSpec); }));
}

}  // namespace tavolin::pyapi
