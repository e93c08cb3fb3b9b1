// build_project_graph and the two graph documents, graph_to_json_string and
// graph_to_graphml_string. The build detaches; the exports run attached on a
// handle that nothing changes.
#include <string>

#include "edges/repository_graph.hpp"
#include "graph/export/export_view.hpp"
#include "graph/export/graph_json.hpp"
#include "graph/export/graphml.hpp"
#include "pyapi/convert.hpp"
#include "pyapi/errors.hpp"
#include "pyapi/frame.hpp"
#include "pyapi/functions.hpp"
#include "pyapi/project_graph.hpp"

namespace tavolin::pyapi {
namespace {

// The export of (pg, level="fragment") written by `write`.
template <std::string (*Write)(const graph::GraphExport&)>
PyObject* export_document(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Both export signatures must keep the graph at index 0 and the level at index 1, because the
  // positions are fixed here.
  Arguments arguments(signature);
  const graph::RepositoryGraph* handle = nullptr;
  std::string_view level = "fragment";
  if (!arguments.bind(args, nargs, kwnames) || !extract_project_graph(arguments, 0, handle)) return nullptr;
  // The default stays when level is left out; an explicit None counts as given and raises
  // TypeError.
  if (arguments.given(1) && !arguments.text(1, level)) return nullptr;
  // The level may be a view into the caller's str, which the call's arguments keep alive.
  auto view = graph::export_view(*handle, level);
  if (!view) {
    set_error_text(PyExc_ValueError, view.error().message);
    return nullptr;
  }
  return to_py_str(Write(*view));
}

}  // namespace

PyObject* build_project_graph(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"build_project_graph()", {"root_dir"}, 1};
  Arguments arguments(signature);
  std::string root;
  if (!arguments.bind(args, nargs, kwnames) || !arguments.os_text(0, root)) return nullptr;
  // The root was copied into a std::string beforehand, so the build touches no Python object while
  // detached.
  auto built = detached([&] { return edges::build_repository_graph(root); });
  if (!built) return error_to_pyerr(built.error());
  // Back under the interpreter, the graph is moved into the new handle instead of being copied.
  return new_project_graph(std::move(built).value());
}

PyObject* graph_to_json_string(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Static because Arguments keeps a reference to the signature, and so the parameter list is
  // built only once.
  static const Signature signature{"graph_to_json_string()", {"pg", "level"}, 1};
  return export_document<graph::write_graph_json>(signature, args, nargs, kwnames);
}

PyObject* graph_to_graphml_string(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Signature signature{"graph_to_graphml_string()", {"pg", "level"}, 1};
  // The writer is a template argument, so this instantiation differs from the JSON one only in the
  // function that produces the text.
  return export_document<graphml::write_graphml>(signature, args, nargs, kwnames);
}

}  // namespace tavolin::pyapi
