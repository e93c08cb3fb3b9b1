// The export view of a project graph: name, type, counts and the sorted node
// and edge records, texts already formatted. The one source of both graph
// documents (JSON and GraphML).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/arguments.hpp"
#include "graph/repository_graph.hpp"
#include "util/result.hpp"

namespace tavolin::graph {

struct ExportNode {
  std::string id;
  std::string label;
  std::string path;
  std::string lines;
  std::string kind;
  std::string symbol;
  uint32_t token_count = 0;
};

struct ExportEdge {
  std::string source;
  std::string source_symbol;
  std::string target;
  std::string target_symbol;
  std::string category;
  double weight = 0.0;
};

struct GraphExport {
  std::string name;  // the root's final component, or "unknown"
  std::string type = "project_graph";
  std::vector<ExportNode> nodes;
  std::vector<ExportEdge> edges;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
};

// The view at "fragment" (one node per fragment) or, through the quotient
// graph, at "file" or "directory"; fails only on an unknown level.
Result<GraphExport, analytics::ArgumentError> export_view(const RepositoryGraph& handle, std::string_view level);

// round(weight x 10000) / 10000, halves away from zero; non-finite unchanged.
double round_export_weight(double weight);

}  // namespace tavolin::graph
