// The module definition of _tavolin and its execution step, which adds the
// functions, classes, constants and exception types in their fixed order.
#include <array>

#include "env/settings.hpp"
#include "pyapi/analytics_functions.hpp"
#include "pyapi/cancel_token.hpp"
#include "pyapi/diff_context.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/errors.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"
#include "pyapi/module_metrics.hpp"
#include "pyapi/project_graph.hpp"
#include "pyapi/quotient_graph.hpp"
#include "pyapi/scored_state.hpp"
#include "scoring/mode.hpp"

namespace tavolin::pyapi {
namespace {

// One module function. An entry of nullptr is a function not built yet: it is
// skipped, and joins at its place once it exists.
struct FunctionSpec {
  // Becomes both the module attribute and the ml_name that CPython keeps by pointer, so it must
  // have static lifetime, as the literals in the tables below do.
  const char* name;
  // Must take the four arguments of a fastcall function with keywords, the convention method_defs
  // declares for it. A nullptr is carried over into ml_meth, where add_functions tests for it.
  Entry entry;
  // CPython splits the signature off when the text opens with the function's own name and a
  // bracket; otherwise the whole text ends up in the docstring.
  const char* doc;  // text signature line, "--", an empty line, then the body
};

// A module class, added through its lazily created type object.
struct ClassSpec {
  const char* name;
  // A function rather than a type object, because the types are made at run time: add_classes
  // calls it while the module is being set up.
  PyTypeObject* (*type)();
};

// Split by CPython at the "--" line: `__text_signature__` becomes "(event, stdin_json,
// gate=False)" and `__doc__` starts at "The hook command". The default shown for gate is text
// alone and has no effect on how the arguments are bound.
constexpr const char* kHookRespondDoc =
    "hook_respond(event, stdin_json, gate=False)\n--\n\n"
    "The hook command for installs that reach the engine through the package index.\n"
    "Takes the agent's event name and its hook JSON, and returns the JSON answer,\n"
    "or None when the hook stays silent. An internal failure is silence too:\n"
    "a failing hook must never block the agent's tool call.";

// The preprocessor does not treat angle brackets as grouping, so a template with two arguments
// would need parentheses around it here; framed<f> has one and passes as it stands.
#define TAVOLIN_FN(name, entry, doc) FunctionSpec{name, entry, doc}

// Functions 1 to 6, added before the classes PyScoredState and CancelToken.
const std::array<FunctionSpec, 6> kFirstFunctions = {
    TAVOLIN_FN("build_diff_context", framed<build_diff_context>,
               "build_diff_context(root_dir, diff_range, budget_tokens=None, alpha=..., tau=None, no_content=False, "
               "full=False, scoring_mode=..., timeout=..., paths=...)\n--\n\n"),
    TAVOLIN_FN("build_locate", framed<build_locate>,
               "build_locate(root_dir, diff_range, budget_tokens=None, alpha=..., tau=None, scoring_mode=..., "
               "timeout=..., paths=...)\n--\n\n"
               "`--mode locate` (#126): same pipeline and selection as pack mode, rendered\n"
               "as the compact `tavolin.locate.v1` JSON string (ranked items + provenance\n"
               "reasons, no source bodies)."),
    TAVOLIN_FN("build_impact", framed<build_impact>,
               "build_impact(root_dir, diff_range, alpha=..., scoring_mode=..., timeout=..., paths=..., "
               "markdown=False, symbol=None, budget=None)\n--\n\n"
               "`--mode impact` (#310): callers outside the diff, their tests and the\n"
               "range's cross-commit overlap, as `tavolin.impact.v1` JSON or as the\n"
               "markdown the hook injects \xE2\x80\x94 one renderer for every surface."),
    TAVOLIN_FN("hook_respond", framed<hook_respond>, kHookRespondDoc),
    TAVOLIN_FN("compute_scored_state", framed<compute_scored_state>,
               "compute_scored_state(root_dir, diff_range, alpha=..., scoring_mode=..., timeout=...)\n--\n\n"),
    TAVOLIN_FN("select_with_params", framed<select_with_params>,
               "select_with_params(state, budget_tokens=None, tau=None, no_content=False)\n--\n\n"),
};

// Functions 7 to 21, added after CancelToken.
const std::array<FunctionSpec, 15> kLaterFunctions = {
    TAVOLIN_FN("get_raw_diff_text", framed<get_raw_diff_text>,
               "get_raw_diff_text(root_dir, diff_range, timeout=..., paths=...)\n--\n\n"
               "The disclosable patch, and what the sanitizer replaced in it: a secret on\n"
               "a removed line exists nowhere else in the artifact, so the caller merges\n"
               "this count into the document's own `redactions`."),
    TAVOLIN_FN("resolve_diff_range", framed<resolve_diff_range>,
               "resolve_diff_range(root_dir, diff_range)\n--\n\n"
               "The commit a duration spec (`24h`, `8d`, `1h30m`) resolves to, or the range\n"
               "verbatim when it is an ordinary revision. Exported so the Python CLI phrases\n"
               "its messages in terms of the same window the pipeline actually diffed,\n"
               "instead of restating the duration grammar on its own."),
    TAVOLIN_FN("get_language_for_file", framed<get_language_for_file>, "get_language_for_file(path)\n--\n\n"),
    TAVOLIN_FN("count_tokens", framed<count_tokens>, "count_tokens(text)\n--\n\n"),
    TAVOLIN_FN("is_secret_path", framed<is_secret_path>,
               "is_secret_path(path)\n--\n\n"
               "The engine's secret-path policy, for tree mode and the MCP tools (#227)."),
    TAVOLIN_FN("sanitize_text", framed<sanitize_text>,
               "sanitize_text(text)\n--\n\n"
               "The artifact sanitizer for the surfaces Python reads itself (tree mode,\n"
               "the MCP fetch and glob tools): the clean text, how many credential\n"
               "shapes were replaced, and which."),
    TAVOLIN_FN("withheld_paths", framed<withheld_paths>,
               "withheld_paths(root_dir, rel_paths)\n--\n\n"
               "Which of `rel_paths` the engine withholds \xE2\x80\x94 secret by name or ignored as\n"
               "git resolves it \xE2\x80\x94 so the MCP fetch refuses exactly what selection refuses\n"
               "(#228). Off the GIL: it spawns `git check-ignore`."),
    TAVOLIN_FN("build_project_graph", framed<build_project_graph>, "build_project_graph(root_dir)\n--\n\n"),
    TAVOLIN_FN("hotspots", framed<hotspots>, "hotspots(pg, top=10, edge_types=None)\n--\n\n"),
    TAVOLIN_FN("coupling_metrics", framed<coupling_metrics>, "coupling_metrics(pg, level=\"directory\", edge_types=None)\n--\n\n"),
    TAVOLIN_FN("quotient_graph", framed<quotient_graph>, "quotient_graph(pg, level=\"directory\")\n--\n\n"),
    TAVOLIN_FN("to_mermaid", framed<to_mermaid>, "to_mermaid(qg, top_n=50)\n--\n\n"),
    TAVOLIN_FN("graph_to_json_string", framed<graph_to_json_string>, "graph_to_json_string(pg, level=\"fragment\")\n--\n\n"),
    TAVOLIN_FN("graph_to_graphml_string", framed<graph_to_graphml_string>, "graph_to_graphml_string(pg, level=\"fragment\")\n--\n\n"),
    TAVOLIN_FN("graph_summary", framed<graph_summary>, "graph_summary(pg, top_n=10, level=\"fragment\")\n--\n\n"),
};

#undef TAVOLIN_FN

// The classes; a type of nullptr is a class not built yet.
const std::array<ClassSpec, 2> kFirstClasses = {
    ClassSpec{"PyScoredState", scored_state_type},
    ClassSpec{"CancelToken", cancel_token_type},
};
// The length is written by hand. Too many entries fail to compile, but too few leave trailing
// entries with a null type, which add_classes skips without a word; the function tables behave the
// same way.
const std::array<ClassSpec, 3> kLaterClasses = {
    ClassSpec{"PyProjectGraph", project_graph_type},
    ClassSpec{"PyQuotientGraph", quotient_graph_type},
    ClassSpec{"PyModuleMetrics", module_metrics_type},
};

// Method definitions must outlive the function objects made from them.
template <size_t N>
std::array<PyMethodDef, N> method_defs(const std::array<FunctionSpec, N>& specs) {
  std::array<PyMethodDef, N> defs{};
  for (size_t i = 0; i < N; ++i) {
    // PyCFunction has two parameters and the entry four, so the cast goes through a plain function
    // pointer and the flags tell CPython the real calling convention. Changing the flags without
    // the entry's signature would make CPython call it with the wrong arguments.
    defs[i] = PyMethodDef{specs[i].name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(specs[i].entry)),
                          METH_FASTCALL | METH_KEYWORDS, specs[i].doc};
  }
  return defs;
}

// Takes over the caller's reference to value. A null value counts as failure with its creator's
// exception still set, so the result of a Python constructor can be passed in unchecked.
bool add_object(PyObject* module, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  int rc = PyModule_AddObjectRef(module, name, value);
  // PyModule_AddObjectRef takes a reference of its own, so this one is dropped on success and
  // failure alike: a new object goes from count 1 to 2 and back to 1, held by the module.
  Py_DECREF(value);
  return rc == 0;
}

// The definitions come by reference because each function object keeps a pointer to its element; a
// copy local to this call would leave those pointers dangling.
template <size_t N>
bool add_functions(PyObject* module, std::array<PyMethodDef, N>& defs) {
  // A new reference, handed to each function as its `__module__` and released once after the loop.
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return false;
  bool ok = true;
  for (PyMethodDef& def : defs) {
    if (def.ml_meth == nullptr) continue;
    // The module is passed as the function's self. A failed creation yields nullptr, which
    // add_object turns into false.
    ok = add_object(module, def.ml_name, PyCFunction_NewEx(&def, module, module_name));
    // Leaves the loop rather than the function, so that module_name is still released below.
    if (!ok) break;
  }
  Py_DECREF(module_name);
  return ok;
}

// Creates each type on first use and adds it under its spec's name, stopping at the first failure
// with an exception set.
template <size_t N>
bool add_classes(PyObject* module, const std::array<ClassSpec, N>& classes) {
  for (const ClassSpec& spec : classes) {
    if (spec.type == nullptr) continue;
    PyTypeObject* type = spec.type();
    if (type == nullptr) {
      // The type functions may return nullptr without an exception, and a failing execution step
      // must have one set; an exception already there is kept, being more precise.
      if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "cannot create the class %s", spec.name);
      return false;
    }
    // The type pointer is borrowed from the static that owns it, so unlike in add_object no
    // reference is dropped here.
    if (PyModule_AddObjectRef(module, spec.name, reinterpret_cast<PyObject*>(type)) != 0) return false;
  }
  return true;
}

// Publishes the defaults for Python callers. The literals 0.6, "ego" and 300 repeat the initial
// values of ImpactRequest in impact_functions.cpp, so a change to one needs the same change in the
// other.
bool add_constants(PyObject* module) {
  // Built before the chain below, so a failure here returns with no constant added.
  PyObject* modes = to_py_str_list(scoring::scoring_mode_names());
  if (modes == nullptr) return false;
  // The chain stops at the first failure, and the values to its right are then not created, which
  // keeps Python calls from running with an exception pending.
  return add_object(module, "DEFAULT_TAU", PyFloat_FromDouble(0.05)) &&
         add_object(module, "DEFAULT_ALPHA", PyFloat_FromDouble(0.6)) &&
         add_object(module, "DEFAULT_CORE_BUDGET_FRACTION", PyFloat_FromDouble(env::kSelectionCoreBudgetFraction.fallback)) &&
         add_object(module, "DEFAULT_SCORING", PyUnicode_FromString("ego")) &&
         add_object(module, "DEFAULT_TIMEOUT", PyLong_FromLong(300)) && add_object(module, "SCORING_MODES", modes);
}

// The type is borrowed: the module takes its own reference and the caller's is left alone. As in
// add_classes, a null type without an exception gets a RuntimeError.
bool add_exception(PyObject* module, const char* name, PyObject* type) {
  if (type == nullptr) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "cannot create the exception type %s", name);
    return false;
  }
  return PyModule_AddObjectRef(module, name, type) == 0;
}

// Does the work of the execution step and returns a new reference to None, or nullptr with the
// exception set.
PyObject* module_exec_body(PyObject* module) {
  // Static, since the function objects point into these arrays for as long as they live; a second
  // execution of the module reuses them. The lengths must equal those of the spec tables, or the
  // initialisation does not compile.
  static std::array<PyMethodDef, 6> first_defs = method_defs(kFirstFunctions);
  static std::array<PyMethodDef, 15> later_defs = method_defs(kLaterFunctions);
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "module_exec expects a module object");
    return nullptr;
  }
  // Left to right, this is the order in which names enter the module's dictionary: PyScoredState,
  // for example, follows select_with_params and precedes get_raw_diff_text. A failure ends the
  // chain, and names added before it are not taken back.
  bool ok = add_functions(module, first_defs) && add_classes(module, kFirstClasses) &&
            add_functions(module, later_defs) && add_classes(module, kLaterClasses) && add_constants(module) &&
            add_exception(module, "GitError", git_error_type()) &&
            add_exception(module, "ComputeTimeoutError", compute_timeout_error_type());
  if (!ok) return nullptr;
  // The caller releases the result, so None needs a reference of its own here.
  Py_INCREF(Py_None);
  return Py_None;
}

// Adapts the object-or-nullptr result that run_frame works with to the slot's convention: 0 for
// success, -1 with an exception set for failure.
int module_exec(PyObject* module) {
  PyObject* done = run_frame([&] { return module_exec_body(module); });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// Py_mod_gil exists in newer Python headers alone, hence the check. It declares that the module
// runs without the GIL; a free-threaded interpreter would otherwise switch the GIL on at import,
// so state shared between calls has to do its own locking.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// The 0 is the size of per-module state: there is none, and the types and method tables live in
// process-wide statics instead. Initialisation in phases requires this size not to be negative.
PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "_tavolin", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace tavolin::pyapi

// Returns the definition, not a finished module: the import system creates the module object and
// then runs module_exec through the slot. The function's name must be PyInit_ followed by the
// module's name, or the import does not find it.
PyMODINIT_FUNC PyInit__tavolin() { return PyModuleDef_Init(&tavolin::pyapi::kModuleDef); }
