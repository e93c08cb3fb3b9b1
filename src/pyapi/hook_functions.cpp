// hook_respond: the entry of the coding-agent hook commands. Only the event
// name can fail the call; everything after it answers a JSON text or None,
// because a failing hook must never block the agent's tool call.
#include <string>

#include "hook/call.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"

namespace tavolin::pyapi {

PyObject* hook_respond(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"hook_respond()", {"event", "stdin_json", "gate"}, 2};
  Arguments arguments(signature);
  std::string_view event, stdin_json;
  bool gate = false;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.text(0, event) || !arguments.text(1, stdin_json) ||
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
