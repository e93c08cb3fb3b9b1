/*
 * Binds the arguments of a vector call to a signature's slots, converts slots to native values and
 * sets the Python exceptions for what fails. An entry calls bind first, because the getters read
 * the slots it fills, then chains getters with || and returns nullptr at the first false.
 * Conversion failures pass through noted_failure, which names the argument in a note on the
 * exception already set. The slots are borrowed, so they are good only while the caller's
 * arguments live. The panic functions at the end serve run_frame, which turns C++ exceptions into
 * a Python one.
 */
#include "pyapi/frame.hpp"

#include <cstring>

namespace tavolin::pyapi {
namespace {

// Joins names the way Python's own messages do: one gives 'a', two give 'a' and 'b', three give
// 'a', 'b', and 'c', with the comma before "and" only from three names on.
std::string quoted_name_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ",";
      out += (i + 1 == names.size()) ? " and " : " ";
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

// Falls back to "?" when the name cannot be read, and clears that error so the caller can set its
// own TypeError. It would also clear an exception that was already pending.
std::string type_qualname(PyObject* value) {
  PyObject* name = PyType_GetQualName(Py_TYPE(value));
  std::string out = "?";
  if (name != nullptr) {
    if (const char* utf8 = PyUnicode_AsUTF8(name)) out = utf8;
    Py_DECREF(name);
  }
  PyErr_Clear();
  return out;
}

// The file-system encoding of a str, as os.fsencode gives it, refused with
// `nul_message` when it holds a NUL; nothing with a Python exception set.
std::optional<std::string> os_bytes(PyObject* value, const std::string& nul_message) {
  PyObject* encoded = PyUnicode_EncodeFSDefault(value);
  if (encoded == nullptr) return std::nullopt;
  std::string bytes(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  // The string was built with its explicit size, so a NUL in the middle is still there to be
  // found.
  if (bytes.find('\0') != std::string::npos) {
    set_error_text(PyExc_ValueError, nul_message);
    return std::nullopt;
  }
  return bytes;
}

// Compares the type's name, so numpy need not be imported or linked; both spellings of its boolean
// type are accepted.
bool is_numpy_bool(PyObject* value) {
  const char* name = Py_TYPE(value)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

}  // namespace

void set_error_text(PyObject* type, std::string_view text) {
  PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  // The failed decode has already set an exception, which then stands in place of the intended
  // one.
  if (message == nullptr) return;
  PyErr_SetObject(type, message);
  Py_DECREF(message);
}

void set_not_an_instance(PyObject* value, const char* target) {
  std::string message = value == Py_None
                            ? std::string("'None' is not an instance of '") + target + "'"
                            : "'" + type_qualname(value) + "' object is not an instance of '" + target + "'";
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

void add_note_to_current_exception(const std::string& note) {
#if PY_VERSION_HEX >= 0x030C0000
  // The exception is taken off the thread state first, since a method should not be called with
  // one pending. A failure of add_note itself is cleared, and the original goes back, its
  // reference handed over to the interpreter.
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  PyObject* done = PyObject_CallMethod(exc, "add_note", "s", note.c_str());
  Py_XDECREF(done);
  PyErr_Clear();
  PyErr_SetRaisedException(exc);
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return;
  // A fetched value may not be an exception instance yet; normalizing makes it one, so that
  // add_note can be called on it. Where exceptions have no such method, the call fails, the
  // failure is cleared and the original is restored without a note.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  PyObject* done = PyObject_CallMethod(value, "add_note", "s", note.c_str());
  Py_XDECREF(done);
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
#endif
}

// Fills the slots by position, then by keyword, and last checks the required ones. It expects
// fresh slots, because a slot that is already filled makes a keyword for it look like a duplicate.
bool Arguments::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const size_t nparams = sig_.params.size();
  const size_t npos = static_cast<size_t>(nargs);
  // With five values for select_with_params, the text reads "takes from 1 to 4 positional
  // arguments but 5 were given".
  if (npos > nparams) {
    std::string verb = npos == 1 ? "was" : "were";
    std::string message =
        sig_.required == nparams
            ? std::string(sig_.caller) + " takes " + std::to_string(nparams) + " positional arguments but " +
                  std::to_string(npos) + " " + verb + " given"
            : std::string(sig_.caller) + " takes from " + std::to_string(sig_.required) + " to " +
                  std::to_string(nparams) + " positional arguments but " + std::to_string(npos) + " " + verb + " given";
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  for (size_t i = 0; i < npos; ++i) slots_[i] = args[i];

  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t len = 0;
    const char* name = PyUnicode_AsUTF8AndSize(key, &len);
    if (name == nullptr) return false;
    std::string_view keyword(name, static_cast<size_t>(len));
    // nparams is no valid index, so it marks a keyword that matches no parameter.
    size_t index = nparams;
    for (size_t i = 0; i < nparams; ++i)
      if (keyword == sig_.params[i]) index = i;
    if (index == nparams) {
      std::string message = std::string(sig_.caller) + " got an unexpected keyword argument '" +
                            std::string(keyword) + "'";
      PyErr_SetString(PyExc_TypeError, message.c_str());
      return false;
    }
    // Filled either by a positional value or by an earlier keyword.
    if (slots_[index] != nullptr) {
      std::string message = std::string(sig_.caller) + " got multiple values for argument '" +
                            sig_.params[index] + "'";
      PyErr_SetString(PyExc_TypeError, message.c_str());
      return false;
    }
    // Keyword values follow the positional ones in args. For build_diff_context(root, rng,
    // tau=0.5), nargs is 2 and k is 0, so args[2] goes into slot 4.
    slots_[index] = args[nargs + k];
  }

  // Gathers all missing names for one message: build_diff_context() without arguments reports 2
  // required positional arguments, 'root_dir' and 'diff_range'.
  std::vector<const char*> missing;
  for (size_t i = 0; i < sig_.required; ++i)
    if (slots_[i] == nullptr) missing.push_back(sig_.params[i]);
  if (!missing.empty()) {
    std::string message = std::string(sig_.caller) + " missing " + std::to_string(missing.size()) +
                          " required positional " + (missing.size() == 1 ? "argument" : "arguments") + ": " +
                          quoted_name_list(missing);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  return true;
}

// Needs an exception to be set already; the constant false lets a getter return this call
// directly.
bool Arguments::noted_failure(size_t i) {
  add_note_to_current_exception(std::string("while processing '") + sig_.params[i] + "'");
  return false;
}

// The slot must be filled, as the type check does not accept a null pointer; call this for a
// required parameter or after given().
bool Arguments::text(size_t i, std::string_view& out) {
  PyObject* value = slots_[i];
  if (!PyUnicode_Check(value)) {
    set_not_an_instance(value, "str");
    return noted_failure(i);
  }
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value, &len);
  if (utf8 == nullptr) return noted_failure(i);
  out = std::string_view(utf8, static_cast<size_t>(len));
  return true;
}

bool Arguments::scoring_mode(size_t i, scoring::ScoringMode& out) {
  if (!given(i)) return true;
  std::string_view name;
  if (!text(i, name)) return false;
  auto parsed = scoring::parse_scoring_mode(name);
  if (!parsed) {
    // Returns without the "while processing" note, so the parse message stands alone.
    PyErr_SetString(PyExc_ValueError, parsed.error().c_str());
    return false;
  }
  out = *parsed;
  return true;
}

bool Arguments::os_text(size_t i, std::string& out) {
  PyObject* value = slots_[i];
  if (!PyUnicode_Check(value)) {
    set_not_an_instance(value, "str");
    return noted_failure(i);
  }
  std::optional<std::string> bytes =
      os_bytes(value, std::string("argument '") + sig_.params[i] + "' contains a NUL character");
  if (!bytes) return noted_failure(i);
  out = std::move(*bytes);
  return true;
}

bool Arguments::os_text_list(size_t i, std::vector<std::string>& out) { return str_sequence(i, true, out); }

bool Arguments::optional_text(size_t i, std::optional<std::string_view>& out) {
  if (!present(i)) {
    out.reset();
    return true;
  }
  std::string_view view;
  if (!text(i, view)) return false;
  out = view;
  return true;
}

bool Arguments::u64(size_t i, uint64_t& out) {
  // Accepts ints and objects with __index__; a float raises TypeError instead of being truncated.
  PyObject* index = PyNumber_Index(slots_[i]);
  if (index == nullptr) return noted_failure(i);
  unsigned long long value = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // The error value is also a valid result: 18446744073709551615 converts to the same bits, so
  // only a pending exception tells failure from success.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return noted_failure(i);
  out = value;
  return true;
}

bool Arguments::u32(size_t i, uint32_t& out) {
  uint64_t wide = 0;
  if (!u64(i, wide)) return false;
  // 4294967295 still fits; 4294967296 raises OverflowError.
  if (wide > UINT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return noted_failure(i);
  }
  out = static_cast<uint32_t>(wide);
  return true;
}

bool Arguments::optional_u32(size_t i, std::optional<uint32_t>& out) {
  if (!present(i)) {
    out.reset();
    return true;
  }
  uint32_t value = 0;
  if (!u32(i, value)) return false;
  out = value;
  return true;
}

bool Arguments::optional_i64(size_t i, std::optional<int64_t>& out) {
  if (!present(i)) {
    out.reset();
    return true;
  }
  PyObject* index = PyNumber_Index(slots_[i]);
  if (index == nullptr) return noted_failure(i);
  long long value = PyLong_AsLongLong(index);
  Py_DECREF(index);
  // A real -1 is legal here, so the pending exception decides.
  if (value == -1 && PyErr_Occurred()) return noted_failure(i);
  out = value;
  return true;
}

bool Arguments::f64(size_t i, double& out) {
  double value = PyFloat_AsDouble(slots_[i]);
  // Same rule for -1.0, which is a valid float as well as the error value.
  if (value == -1.0 && PyErr_Occurred()) return noted_failure(i);
  out = value;
  return true;
}

bool Arguments::optional_f64(size_t i, std::optional<double>& out) {
  if (!present(i)) {
    out.reset();
    return true;
  }
  double value = 0;
  if (!f64(i, value)) return false;
  out = value;
  return true;
}

bool Arguments::boolean(size_t i, bool& out) {
  PyObject* value = slots_[i];
  if (value == nullptr) return true;
  if (value == Py_True || value == Py_False) {
    out = value == Py_True;
    return true;
  }
  // Only real booleans pass: 0, 1 and None end in the TypeError below.
  if (is_numpy_bool(value)) {
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return noted_failure(i);
    out = truth == 1;
    return true;
  }
  set_not_an_instance(value, "bool");
  return noted_failure(i);
}

bool Arguments::text_list(size_t i, std::vector<std::string>& out) { return str_sequence(i, false, out); }

// One item of a sequence of str: its UTF-8, or (os_form) its os_text bytes.
bool Arguments::sequence_item(size_t i, PyObject* item, bool os_form, std::vector<std::string>& out) {
  if (!PyUnicode_Check(item)) {
    set_not_an_instance(item, "str");
    return false;
  }
  if (!os_form) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &len);
    if (utf8 == nullptr) return false;
    out.emplace_back(utf8, static_cast<size_t>(len));
    return true;
  }
  std::optional<std::string> bytes =
      os_bytes(item, std::string("argument '") + sig_.params[i] + "' holds a text with a NUL character");
  if (!bytes) return false;
  out.push_back(std::move(*bytes));
  return true;
}

// Shared by text_list and os_text_list. An argument that was not given yields an empty list, while
// None is refused; after a failure, out may hold the items converted so far.
bool Arguments::str_sequence(size_t i, bool os_form, std::vector<std::string>& out) {
  PyObject* value = slots_[i];
  out.clear();
  if (value == nullptr) return true;
  // A str is itself a sequence of one-character strs, so "src" would otherwise become the three
  // items "s", "r" and "c".
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "a str is not taken as a sequence of str");
    return noted_failure(i);
  }
  if (!PySequence_Check(value)) {
    set_not_an_instance(value, "Sequence");
    return noted_failure(i);
  }
  PyObject* iterator = PyObject_GetIter(value);
  if (iterator == nullptr) return noted_failure(i);
  while (PyObject* item = PyIter_Next(iterator)) {
    const bool ok = sequence_item(i, item, os_form, out);
    Py_DECREF(item);
    if (!ok) {
      Py_DECREF(iterator);
      return noted_failure(i);
    }
  }
  Py_DECREF(iterator);
  // PyIter_Next returns null both at the end and on an error, so the pending exception has to be
  // checked after the loop.
  if (PyErr_Occurred()) return noted_failure(i);
  return true;
}

bool Arguments::instance(size_t i, PyTypeObject* type, const char* type_name, PyObject*& out) {
  PyObject* value = slots_[i];
  if (!PyObject_TypeCheck(value, type)) {
    set_not_an_instance(value, type_name);
    return noted_failure(i);
  }
  // Borrowed: the caller must take its own reference to keep the object beyond the call.
  out = value;
  return true;
}

PyObject* panic_exception_type() {
  static std::once_flag once;
  static PyObject* type = nullptr;
  // Derived from BaseException, so a Python "except Exception" does not swallow an engine failure.
  return create_once(once, type, [] {
    return PyErr_NewExceptionWithDoc("_tavolin.PanicException",
                                     "An unexpected internal failure inside the engine.",
                                     PyExc_BaseException, nullptr);
  });
}

void set_panic(const char* message) {
  PyObject* type = panic_exception_type();
  // run_frame catches this throw while reporting and aborts the process.
  if (type == nullptr) throw std::runtime_error("panic exception type unavailable");
  // The message is null when something other than a std::exception was thrown, and what() may be
  // empty.
  const char* text = (message && *message) ? message : "the engine failed unexpectedly";
  set_error_text(type, text);
}

}  // namespace tavolin::pyapi
