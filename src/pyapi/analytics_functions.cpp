// hotspots, coupling_metrics, quotient_graph, to_mermaid and graph_summary:
// thin wrappers over analytics. They run attached, without a run budget, on
// handles that nothing changes once built.
#include "pyapi/analytics_functions.hpp"

#include <optional>
#include <string>
#include <vector>

#include "analytics/coupling.hpp"
#include "analytics/graph_summary.hpp"
#include "analytics/hotspots.hpp"
#include "analytics/mermaid.hpp"
#include "analytics/quotient_graph.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/module_metrics.hpp"
#include "pyapi/project_graph.hpp"
#include "pyapi/quotient_graph.hpp"

namespace tavolin::pyapi {
namespace {

// Returns null with the exception set, so an entry can report a rejected argument in one return
// statement.
PyObject* value_error(const analytics::ArgumentError& error) {
  PyErr_SetString(PyExc_ValueError, error.message.c_str());
  return nullptr;
}

// None (or absent) is no list; otherwise a sequence of str.
bool edge_type_texts(Arguments& arguments, size_t i, std::optional<std::vector<std::string>>& out) {
  // Cleared first, so an absent argument and a failed conversion both leave no list. A conversion
  // that yields no texts still sets a present but empty list, which the analytics call can tell
  // from none.
  out.reset();
  if (!arguments.present(i)) return true;
  std::vector<std::string> texts;
  if (!arguments.text_list(i, texts)) return false;
  out = std::move(texts);
  return true;
}

// Sets key to value in dict, taking over the reference to value.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  // Null means the constructor of the value failed and set the exception. Testing it here lets
  // callers nest that constructor in the call and check one result.
  if (value == nullptr) return false;
  int rc = PyDict_SetItemString(dict, key, value);
  // The dict holds its own reference, so ours is dropped whether or not the insertion worked;
  // otherwise the value would leak.
  Py_DECREF(value);
  return rc == 0;
}

// Appends value to list, taking over the reference to value.
bool append(PyObject* list, PyObject* value) {
  if (value == nullptr) return false;
  int rc = PyList_Append(list, value);
  // PyList_Append also adds its own reference, unlike PyList_SET_ITEM, so the one we were given
  // must go.
  Py_DECREF(value);
  return rc == 0;
}

// Builds (label, score, {"out_degree": n}). The dict is made first, so the two early exits have at
// most that one object to release.
PyObject* hotspot_tuple(const analytics::Hotspot& spot) {
  PyObject* detail = PyDict_New();
  if (detail == nullptr) return nullptr;
  if (!set_item(detail, "out_degree", PyLong_FromUnsignedLong(spot.out_degree))) {
    Py_DECREF(detail);
    return nullptr;
  }
  PyObject* label = to_py_str(spot.label);
  PyObject* score = PyFloat_FromDouble(spot.score);
  // PyTuple_Pack takes its own references, so the three locals are released after it on success
  // and failure alike. Label or score may be null here, which is why they use the null-tolerant
  // form; detail cannot be.
  PyObject* tuple = label && score ? PyTuple_Pack(3, label, score, detail) : nullptr;
  Py_XDECREF(label);
  Py_XDECREF(score);
  Py_DECREF(detail);
  return tuple;
}

// The dict keeps the order of the vector. If a name occurred twice, the later count would replace
// the earlier one at the first one's position.
PyObject* category_counts(const std::vector<std::pair<std::string, uint64_t>>& counts) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const auto& [name, count] : counts) {
    if (!set_item(dict, name.c_str(), PyLong_FromUnsignedLongLong(count))) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

PyObject* in_degree_entry(const analytics::InDegree& entry) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  // The || stops at the first failure, so the second value is not created while an exception is
  // pending.
  if (!set_item(dict, "label", to_py_str(entry.label)) ||
      !set_item(dict, "in_degree", PyLong_FromUnsignedLongLong(entry.in_degree))) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

PyObject* in_degree_list(const std::vector<analytics::InDegree>& entries) {
  // The list grows from empty, so when an entry fails it holds just finished items and can be
  // dropped as it is.
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const analytics::InDegree& entry : entries) {
    if (!append(list, in_degree_entry(entry))) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

PyObject* summary_dict(const analytics::GraphSummary& summary) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  // The && chain runs in order and stops at the first failure, so later constructors do not run
  // with an exception set. The nested dict and list are handed over by reference like the plain
  // numbers, and a null from either builder ends the chain too. The chain's order is also the key
  // order Python sees.
  bool ok = set_item(dict, "node_count", PyLong_FromUnsignedLongLong(summary.node_count)) &&
            set_item(dict, "edge_count", PyLong_FromUnsignedLongLong(summary.edge_count)) &&
            set_item(dict, "file_count", PyLong_FromUnsignedLongLong(summary.file_count)) &&
            set_item(dict, "density", PyFloat_FromDouble(summary.density)) &&
            set_item(dict, "edge_type_counts", category_counts(summary.edge_type_counts)) &&
            set_item(dict, "top_in_degree", in_degree_list(summary.top_in_degree));
  if (!ok) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

}  // namespace

// Binds the call, unwraps the graph handle, reads the optional arguments, then ranks and converts.
// The other entries below follow the same path, and each step returns null at once on failure,
// with nothing to release until the result list exists.
PyObject* hotspots(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Static, so the signature is built on the first call and shared by later ones.
  static const Signature signature{"hotspots()", {"pg", "top", "edge_types"}, 1};
  Arguments arguments(signature);
  const graph::RepositoryGraph* handle = nullptr;
  uint64_t top = 10;
  std::optional<std::vector<std::string>> edge_types;
  if (!arguments.bind(args, nargs, kwnames) || !extract_project_graph(arguments, 0, handle)) return nullptr;
  // The value set above stays in force unless the caller passed one, so hotspots(pg) asks for 10.
  if (arguments.given(1) && !arguments.u64(1, top)) return nullptr;
  if (!edge_type_texts(arguments, 2, edge_types)) return nullptr;
  auto ranked = analytics::hotspots(*handle, top, edge_types);
  if (!ranked) return value_error(ranked.error());
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  // Tuples are appended in ranking order, so Python sees the order the analytics call returned.
  for (const analytics::Hotspot& spot : *ranked) {
    if (!append(list, hotspot_tuple(spot))) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

PyObject* coupling_metrics(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"coupling_metrics()", {"pg", "level", "edge_types"}, 1};
  Arguments arguments(signature);
  const graph::RepositoryGraph* handle = nullptr;
  std::string_view level = "directory";
  std::optional<std::vector<std::string>> edge_types;
  if (!arguments.bind(args, nargs, kwnames) || !extract_project_graph(arguments, 0, handle)) return nullptr;
  if (arguments.given(1) && !arguments.text(1, level)) return nullptr;
  if (!edge_type_texts(arguments, 2, edge_types)) return nullptr;
  // The level goes in as text and is judged by the analytics call, so an unknown level and a bad
  // edge type would both come back as the error turned into ValueError below.
  auto metrics = analytics::coupling_metrics(*handle, level, edge_types);
  if (!metrics) return value_error(metrics.error());
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  // Non-const because each record is moved into its Python object; the vector is not read again
  // afterwards.
  for (analytics::ModuleMetrics& m : *metrics) {
    if (!append(list, new_module_metrics(std::move(m)))) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

PyObject* quotient_graph(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"quotient_graph()", {"pg", "level"}, 1};
  Arguments arguments(signature);
  const graph::RepositoryGraph* handle = nullptr;
  std::string_view level = "directory";
  if (!arguments.bind(args, nargs, kwnames) || !extract_project_graph(arguments, 0, handle)) return nullptr;
  if (arguments.given(1) && !arguments.text(1, level)) return nullptr;
  // The level is parsed before the graph is built, so a bad level costs no aggregation and raises
  // ValueError.
  auto parsed = analytics::parse_quotient_level(level);
  if (!parsed) return value_error(parsed.error());
  // This entry takes no edge types, so it passes a default-made filter. The fresh quotient graph
  // is a temporary that goes straight into the Python object.
  return new_quotient_graph(analytics::quotient_graph(handle->graph, handle->fragments, *parsed,
                                                      analytics::root_text(handle->root_dir), analytics::EdgeTypeFilter{}));
}

// Takes the handle of a quotient graph, not of a project graph, so its first argument is what
// quotient_graph returns. The rendering has no error result, so its text is converted directly.
PyObject* to_mermaid(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"to_mermaid()", {"qg", "top_n"}, 1};
  Arguments arguments(signature);
  const analytics::QuotientGraph* graph = nullptr;
  uint64_t top_n = 50;
  if (!arguments.bind(args, nargs, kwnames) || !extract_quotient_graph(arguments, 0, graph)) return nullptr;
  if (arguments.given(1) && !arguments.u64(1, top_n)) return nullptr;
  return to_py_str(analytics::to_mermaid(*graph, top_n));
}

PyObject* graph_summary(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"graph_summary()", {"pg", "top_n", "level"}, 1};
  Arguments arguments(signature);
  const graph::RepositoryGraph* handle = nullptr;
  uint64_t top_n = 10;
  // The default is single fragments, unlike the directory level of coupling_metrics and
  // quotient_graph.
  std::string_view level = "fragment";
  if (!arguments.bind(args, nargs, kwnames) || !extract_project_graph(arguments, 0, handle)) return nullptr;
  if (arguments.given(1) && !arguments.u64(1, top_n)) return nullptr;
  if (arguments.given(2) && !arguments.text(2, level)) return nullptr;
  auto summary = analytics::graph_summary(*handle, top_n, level);
  if (!summary) return value_error(summary.error());
  return summary_dict(*summary);
}

}  // namespace tavolin::pyapi
