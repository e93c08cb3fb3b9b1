// CancelToken.scope driven from an embedded interpreter, with native work that
// polls a budget the way a request does.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pyapi/cancel_token.hpp"
#include "pyapi/frame.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::pyapi {
namespace {

// A request's loop: a budget created inside the scope, polled detached until it stops.
PyObject* poll_until_stopped(PyObject*, PyObject*) {
  // A cancel that never arrives ends in the budget's timeout and the answer "deadline", so a
  // broken token fails the comparison instead of hanging the test.
  auto budget = resource::RunBudget::from_timeout(10);
  // The cancelling thread in the first test is a Python thread and needs the interpreter lock to
  // run token.cancel, so the loop must not hold that lock while it spins.
  detached([&] {
    while (budget->poll()) std::this_thread::yield();
  });
  return PyUnicode_FromString(budget->reasons().count(resource::LimitReason::Cancelled) ? "cancelled" : "deadline");
}

// The address of the thread's installed cancel flag (0 when none).
PyObject* installed_flag(PyObject*, PyObject*) {
  // A null pointer becomes the integer 0, so scripts can compare flags as plain numbers.
  return PyLong_FromVoidPtr(resource::current_cancel_flag().get());
}

// PyCFunction_New keeps a pointer to its definition, so these must outlive every function made
// from them.
PyMethodDef kPoll{"poll_until_stopped", poll_until_stopped, METH_NOARGS, nullptr};
PyMethodDef kFlag{"installed_flag", installed_flag, METH_NOARGS, nullptr};

// Runs `code` with CancelToken and the two native helpers in scope; returns `result`.
std::string run(const char* code) {
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals, "CancelToken", reinterpret_cast<PyObject*>(cancel_token_type()));
  PyObject* poll = PyCFunction_New(&kPoll, nullptr);
  PyObject* flag = PyCFunction_New(&kFlag, nullptr);
  PyDict_SetItemString(globals, "poll_until_stopped", poll);
  PyDict_SetItemString(globals, "installed_flag", flag);
  Py_DECREF(poll);
  Py_DECREF(flag);
  // One dict serves as globals and locals, so functions defined in the script can see its
  // top-level names.
  PyObject* done = PyRun_String(code, Py_file_input, globals, globals);
  std::string out;
  if (done == nullptr) {
    // Printing also clears the pending exception, so the next run starts without one.
    PyErr_Print();
    out = "<raised>";
  } else if (PyObject* result = PyDict_GetItemString(globals, "result")) {
    PyObject* text = PyObject_Str(result);
    out = PyUnicode_AsUTF8(text);
    Py_DECREF(text);
  }
  Py_XDECREF(done);
  Py_DECREF(globals);
  return out;
}

// The outcome is the same if the timer fires before the scope is entered. The last item is read
// outside the scope and must be 0 again.
TEST(CancelToken, CancelFromAnotherThreadStopsTheScopesRequest) {
  EXPECT_EQ(run("import threading\n"
                "token = CancelToken()\n"
                "timer = threading.Timer(0.05, token.cancel)\n"
                "timer.start()\n"
                "outcome = token.scope(poll_until_stopped)\n"
                "timer.join()\n"
                "result = (outcome, token.cancelled, installed_flag())\n"),
            "('cancelled', True, 0)");
}

TEST(CancelToken, CancelledBeforeTheScopeStopsTheFirstPoll) {
  EXPECT_EQ(run("token = CancelToken()\n"
                "token.cancel()\n"
                "result = token.scope(poll_until_stopped)\n"),
            "cancelled");
}

// The inner flag must be neither absent nor the outer one, and the outer address must be back
// before body returns.
TEST(CancelToken, NestedScopesRestoreTheOuterFlag) {
  EXPECT_EQ(run("outer, inner = CancelToken(), CancelToken()\n"
                "def body():\n"
                "    before = installed_flag()\n"
                "    nested = inner.scope(installed_flag)\n"
                "    return before != 0 and nested not in (0, before) and installed_flag() == before\n"
                "result = (outer.scope(body), installed_flag())\n"),
            "(True, 0)");
}

// The identity check rejects an exception that was rebuilt or wrapped on its way through the
// scope.
TEST(CancelToken, ExceptionsPassThroughAndTheSlotIsEmptyAfterwards) {
  EXPECT_EQ(run("token = CancelToken()\n"
                "error = ValueError('boom')\n"
                "def work():\n"
                "    raise error\n"
                "try:\n"
                "    token.scope(work)\n"
                "    result = 'no exception'\n"
                "except ValueError as caught:\n"
                "    result = (caught is error, installed_flag())\n"),
            "(True, 0)");
}

}  // namespace
}  // namespace tavolin::pyapi
