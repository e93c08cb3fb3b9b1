// The one frame every Python entry runs in: argument binding and conversion
// with the engine's exact error texts, detaching from the interpreter for
// native work, and the panic rules for unexpected internal failures.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resource/worker_pool.hpp"
#include "scoring/mode.hpp"

namespace tavolin::pyapi {

// Parameters of one entry: all positional-or-keyword, the first `required` of them required.
struct Signature {
  const char* caller;  // as it appears in messages, e.g. "count_tokens()"
  std::vector<const char*> params;
  size_t required;
};

// The arguments of one call, bound to a signature's parameters. Every getter
// returns false with a Python exception set (and the "while processing" note).
class Arguments {
 public:
  explicit Arguments(const Signature& signature) : sig_(signature), slots_(signature.params.size(), nullptr) {}

  bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

  bool given(size_t i) const { return slots_[i] != nullptr; }
  // Given and not None.
  bool present(size_t i) const { return slots_[i] != nullptr && slots_[i] != Py_None; }
  PyObject* raw(size_t i) const { return slots_[i]; }

  // A UTF-8 view, valid while the caller's argument lives (the whole call).
  bool text(size_t i, std::string_view& out);
  // A text the operating system or git receives (a root, a path, a range):
  // its bytes as os.fsencode gives them, so a name that is not UTF-8 arrives
  // whole; a NUL is refused (ValueError naming the argument), never cut at.
  bool os_text(size_t i, std::string& out);
  bool os_text_list(size_t i, std::vector<std::string>& out);
  bool optional_text(size_t i, std::optional<std::string_view>& out);
  bool u64(size_t i, uint64_t& out);
  bool u32(size_t i, uint32_t& out);
  bool optional_u32(size_t i, std::optional<uint32_t>& out);
  bool optional_i64(size_t i, std::optional<int64_t>& out);
  bool f64(size_t i, double& out);
  bool optional_f64(size_t i, std::optional<double>& out);
  // `out` keeps its default when the argument is not given.
  bool boolean(size_t i, bool& out);
  bool text_list(size_t i, std::vector<std::string>& out);
  bool instance(size_t i, PyTypeObject* type, const char* type_name, PyObject*& out);
  // A mode name; an unknown one raises ValueError with the parse message.
  // `out` keeps its default when the argument is not given.
  bool scoring_mode(size_t i, scoring::ScoringMode& out);

 private:
  bool noted_failure(size_t i);
  bool str_sequence(size_t i, bool os_form, std::vector<std::string>& out);
  bool sequence_item(size_t i, PyObject* item, bool os_form, std::vector<std::string>& out);
  const Signature& sig_;
  std::vector<PyObject*> slots_;  // borrowed
};

// Sets an exception of `type` whose message is the whole of `text` (bytes
// that are not UTF-8 become U+FFFD; nothing is cut at a NUL).
void set_error_text(PyObject* type, std::string_view text);

// Sets "'<type>' object is not an instance of '<target>'" (or the None form).
void set_not_an_instance(PyObject* value, const char* target);

// Adds an exception note to the exception currently set.
void add_note_to_current_exception(const std::string& note);

// Runs `work` with the interpreter released; the interpreter is held again on
// every exit path, exceptions included.
template <class Work>
auto detached(Work&& work) -> decltype(work()) {
  struct Reattach {
    PyThreadState* state = PyEval_SaveThread();
    ~Reattach() { PyEval_RestoreThread(state); }
  } reattach;
  return work();
}

// Runs `create` (attached) once per process; threads that must wait for
// another thread's creation wait detached so that it can attach and finish.
template <class Create>
PyObject* create_once(std::once_flag& flag, PyObject*& cell, Create create) {
  PyThreadState* state = PyEval_SaveThread();
  std::call_once(flag, [&] {
    PyEval_RestoreThread(state);
    cell = create();
    if (cell == nullptr) PyErr_Clear();
    state = PyEval_SaveThread();
  });
  PyEval_RestoreThread(state);
  return cell;
}

// The panic exception type (derives from BaseException, not Exception).
PyObject* panic_exception_type();

// Sets the panic exception for an unexpected internal failure.
void set_panic(const char* message);

// The frame around a body: unexpected internal failures (C++ exceptions)
// become the panic exception; a failure while reporting one ends the process.
template <class Body>
PyObject* run_frame(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    try {
      set_panic(e.what());
    } catch (...) {
      std::fputs("uncaught panic at ffi boundary\n", stderr);
      std::abort();
    }
  } catch (...) {
    try {
      set_panic(nullptr);
    } catch (...) {
      std::fputs("uncaught panic at ffi boundary\n", stderr);
      std::abort();
    }
  }
  return nullptr;
}

// Signature of every native module-function entry (vector call with keywords).
using Entry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Wraps a body of the Entry shape in the frame. The pool is sized before any
// work can ask it for threads.
template <Entry Body>
PyObject* framed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  resource::size_worker_pool();
  return run_frame([&] { return Body(self, args, nargs, kwnames); });
}

}  // namespace tavolin::pyapi
