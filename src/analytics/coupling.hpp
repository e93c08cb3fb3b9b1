// Coupling metrics: for every file or directory (or fragment) of a project
// graph, how much of its edge weight stays inside, how much crosses its
// border, how many modules it touches each way, and how unstable it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/arguments.hpp"
#include "analytics/quotient_graph.hpp"
#include "graph/repository_graph.hpp"

namespace tavolin::analytics {

struct ModuleMetrics {
  std::string name;  // the quotient node's key
  double cohesion = 0.0;     // internal / total weight, three decimals
  double coupling = 0.0;     // crossing / total weight, three decimals
  double instability = 0.0;  // fan_out / (fan_in + fan_out), three decimals
  uint32_t fan_in = 0;
  uint32_t fan_out = 0;
};

// One record per node of the quotient graph, in ascending byte order of name.
std::vector<ModuleMetrics> module_metrics(const QuotientGraph& graph);

// Parses the level, then the edge types, aggregates the handle's graph with
// that filter and measures every module; fails only on a parse.
Result<std::vector<ModuleMetrics>, ArgumentError> coupling_metrics(
    const graph::RepositoryGraph& handle, std::string_view level,
    const std::optional<std::vector<std::string>>& edge_types);

// round(x * 1000) / 1000, halves away from zero.
double round3(double x);

}  // namespace tavolin::analytics
