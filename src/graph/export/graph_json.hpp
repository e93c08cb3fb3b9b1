// The graph JSON document: an export view written with two-space indentation
// and a final line feed.
#pragma once

#include <string>

#include "graph/export/export_view.hpp"

namespace tavolin::graph {

std::string write_graph_json(const GraphExport& view);

}  // namespace tavolin::graph
