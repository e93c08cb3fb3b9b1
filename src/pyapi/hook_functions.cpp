// hook_respond: the entry of the coding-agent hook commands. Only the event
// name can fail the call; everything after it answers a JSON text or None,
// because a failing hook must never block the agent's tool call.
#include <string>

#include "hook/call.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"

namespace tavolin::pyapi {
namespace {

// The input's UTF-8 bytes; a lone surrogate passes as its three bytes, which
// the hook then reads as input that is not JSON (silence) instead of raising.
bool input_bytes(Arguments& arguments, std::string& out) {
  PyObject* value = arguments.raw(1);
  if (!PyUnicode_Check(value)) {
    std::string_view ignored;
    return arguments.text(1, ignored);  // raises the frame's type error
  }
  PyObject* encoded = PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass");
  if (encoded == nullptr) return false;
  out.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  return true;
}

}  // namespace

PyObject* hook_respond(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"hook_respond()", {"event", "stdin_json", "gate"}, 2};
  Arguments arguments(signature);
  std::string_view event;
  std::string stdin_json;
  bool gate = false;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.text(0, event) || !input_bytes(arguments, stdin_json) ||
      !arguments.boolean(2, gate))
    return nullptr;
  if (event != "pretooluse" && event != "posttooluse") {
    set_error_text(PyExc_ValueError, "unknown hook event " + std::string(event) + ": pretooluse or posttooluse");
    return nullptr;
  }
  const bool post_event = event == "posttooluse";
  std::optional<std::string> answer = detached([&] { return hook::hook_call(post_event, stdin_json, gate); });
  if (!answer) Py_RETURN_NONE;
  return to_py_str(*answer);
}

}  // namespace tavolin::pyapi
