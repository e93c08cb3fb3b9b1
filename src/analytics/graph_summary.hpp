// The graph summary: a project graph's size and density, the edges each
// category contributes and the nodes that receive the most edges, at
// fragment, file or directory level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/arguments.hpp"
#include "graph/repository_graph.hpp"

namespace tavolin::analytics {

struct InDegree {
  std::string label;
  uint64_t in_degree = 0;
};

struct GraphSummary {
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  uint64_t file_count = 0;  // distinct stored paths of the fragment map, at every level
  double density = 0.0;     // edges / (nodes * (nodes - 1)), unrounded; 0 below two nodes
  std::vector<std::pair<std::string, uint64_t>> edge_type_counts;  // occurring categories, by name
  std::vector<InDegree> top_in_degree;                             // largest first, at most top_n
};

// Parses the level, then summarises the graph itself ("fragment") or its
// quotient graph without a filter; fails only on an unknown level.
Result<GraphSummary, ArgumentError> graph_summary(const graph::RepositoryGraph& handle, uint64_t top_n,
                                                  std::string_view level);

}  // namespace tavolin::analytics
