/*
 * Measures how self-contained each node of a quotient graph is by setting its internal weight
 * against the weight of its edges. One pass over the edges fills an array of sums that shares its
 * indices with the graph's nodes; each node is then combined with its sums in key order. The
 * public entry point parses both arguments first, so a bad one fails before any aggregation.
 */
#include "analytics/coupling.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavolin::analytics {
namespace {

struct Flow {
  double out = 0.0;
  double in = 0.0;
  uint32_t fan_in = 0;
  uint32_t fan_out = 0;
};

// Every quotient edge joins a distinct ordered pair, so counting edges per end
// counts distinct neighbours.
std::vector<Flow> flows(const QuotientGraph& graph) {
  // One slot per node at the node's own index; a node without edges keeps its zeros.
  std::vector<Flow> flow(graph.nodes.size());
  for (const QuotientEdge& edge : graph.edges) {
    flow[edge.source].out += edge.weight;
    flow[edge.source].fan_out += 1;
    flow[edge.target].in += edge.weight;
    flow[edge.target].fan_in += 1;
  }
  return flow;
}

std::vector<uint32_t> sort_modules(const QuotientGraph& graph) {
  // Sorts indices instead of nodes, so the caller can still pair each node with its flow by the
  // same number.
  std::vector<uint32_t> order(graph.nodes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return graph.nodes[a].key < graph.nodes[b].key; });
  return order;
}

ModuleMetrics measure(const QuotientNode& node, const Flow& flow) {
  ModuleMetrics m;
  m.name = node.key;
  double crossing = flow.out + flow.in;
  double total = node.internal_weight + crossing;
  // With internal weight 6, out 1 and in 1, the total is 8, cohesion 0.75 and coupling 0.25. A
  // node with no weight skips the division and reports 0 for both.
  if (total > 0.0) {
    m.cohesion = round3(node.internal_weight / total);
    m.coupling = round3(crossing / total);
  }
  m.fan_in = flow.fan_in;
  m.fan_out = flow.fan_out;
  // Widened before adding, so two large 32-bit counts cannot wrap. Fan-in 1 and fan-out 2 give 2 /
  // 3, stored as 0.667; without neighbours instability stays 0.
  uint64_t fans = uint64_t{flow.fan_in} + flow.fan_out;
  if (fans > 0) m.instability = round3(static_cast<double>(flow.fan_out) / static_cast<double>(fans));
  return m;
}

}  // namespace

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

std::vector<ModuleMetrics> module_metrics(const QuotientGraph& graph) {
  std::vector<Flow> flow = flows(graph);
  std::vector<ModuleMetrics> out;
  out.reserve(graph.nodes.size());
  for (uint32_t at : sort_modules(graph)) out.push_back(measure(graph.nodes[at], flow[at]));
  return out;
}

Result<std::vector<ModuleMetrics>, ArgumentError> coupling_metrics(
    const graph::RepositoryGraph& handle, std::string_view level,
    const std::optional<std::vector<std::string>>& edge_types) {
  auto parsed_level = parse_quotient_level(level);
  if (!parsed_level) return make_err(std::move(parsed_level).error());
  auto filter = parse_edge_types(edge_types);
  if (!filter) return make_err(std::move(filter).error());
  QuotientGraph q = quotient_graph(handle.graph, handle.fragments, *parsed_level, root_text(handle.root_dir), *filter);
  return module_metrics(q);
}

}  // namespace tavolin::analytics
