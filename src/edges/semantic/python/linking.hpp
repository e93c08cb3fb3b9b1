// The Python build's links over a whole index: a name to the fragments that
// define it (imported ones weigh more, a widely referred name links only
// through imports, a renamed import only through its alias), an import to
// the module's file, a from-import name to the module's narrowest export.
#pragma once

#include "edges/edge_map.hpp"
#include "edges/semantic/python/index.hpp"

namespace tavolin::edges::semantic::python {

// Every fragment's links, merged in fragment order. Polls before every 256th
// fragment, with the map holding exactly the links of the fragments before it.
EdgeMap link_all(const PythonIndex& index);

}  // namespace tavolin::edges::semantic::python
