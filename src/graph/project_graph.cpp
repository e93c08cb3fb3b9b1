#include "graph/project_graph.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavolin::graph {
namespace {

bool kept(const RawEdge& e) { return e.source != e.target && std::isfinite(e.weight) && e.weight > 0.0; }

void fill_row_sums(CsrAdjacency& adj) {
  adj.row_sums.assign(adj.node_count, 0.0);
  for (size_t r = 0; r < adj.node_count; ++r) {
    double sum = 0.0;
    for (uint32_t i = adj.row_offsets[r]; i < adj.row_offsets[r + 1]; ++i) sum += adj.weights[i];
    adj.row_sums[r] = sum;
  }
}

}  // namespace

CsrAdjacency build_csr(std::vector<CsrEntry> entries, std::shared_ptr<const NodeTable> nodes, size_t node_count,
                       std::shared_ptr<const NodeIndex> node_index) {
  for (const CsrEntry& e : entries)
    if (e.row >= node_count || e.column >= node_count) throw std::logic_error("adjacency entry outside the node table");
  tbb::parallel_sort(entries.begin(), entries.end(), [](const CsrEntry& a, const CsrEntry& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });

  CsrAdjacency adj;
  adj.node_count = node_count;
  adj.row_offsets.assign(node_count + 1, 0);
  adj.columns.reserve(entries.size());
  adj.weights.reserve(entries.size());
  size_t next_row = 0;  // the first row whose start offset is not set yet
  for (const CsrEntry& e : entries) {
    while (next_row <= e.row) adj.row_offsets[next_row++] = static_cast<uint32_t>(adj.columns.size());
    adj.columns.push_back(e.column);
    adj.weights.push_back(e.weight);
  }
  while (next_row <= node_count) adj.row_offsets[next_row++] = static_cast<uint32_t>(adj.columns.size());

  fill_row_sums(adj);
  adj.nodes = std::move(nodes);
  adj.node_index = std::move(node_index);
  return adj;
}

CsrAdjacency build_transition(const AdjacencyWeightMap& weights, std::shared_ptr<const NodeTable> nodes,
                              std::shared_ptr<const NodeIndex> node_index) {
  CsrAdjacency adj;
  adj.node_count = nodes->size();
  adj.row_offsets.assign(adj.node_count + 1, 0);
  std::vector<std::pair<uint32_t, double>> row;
  for (size_t t = 0; t < adj.node_count; ++t) {
    row.clear();
    if (auto it = weights.find((*nodes)[t]); it != weights.end()) {
      for (const auto& [target, weight] : it->second)
        if (auto hit = node_index->find(target); hit != node_index->end()) row.emplace_back(hit->second, weight);
      std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (const auto& [column, weight] : row) {
      adj.columns.push_back(column);
      adj.weights.push_back(weight);
    }
    adj.row_offsets[t + 1] = static_cast<uint32_t>(adj.columns.size());
  }
  fill_row_sums(adj);
  adj.nodes = std::move(nodes);
  adj.node_index = std::move(node_index);
  return adj;
}

ProjectGraph build_graph(std::span<const types::Fragment> fragments, EdgeBuildResult result) {
  ProjectGraph graph;
  std::vector<CsrEntry> forward, reverse;
  for (const RawEdge& e : result.edges) {
    if (!kept(e)) continue;
    graph.category_index.push_back({e.source, e.target, e.category});
    forward.push_back({e.source, e.target, e.weight});
    reverse.push_back({e.target, e.source, e.weight});
  }
  result.edges = {};
  tbb::parallel_sort(graph.category_index.begin(), graph.category_index.end(),
                     [](const CategoryTriple& a, const CategoryTriple& b) {
                       return a.source != b.source ? a.source < b.source : a.target < b.target;
                     });

  graph.nodes = std::make_shared<const NodeTable>(std::move(result.nodes));
  graph.node_index = std::make_shared<const NodeIndex>(std::move(result.node_index));
  size_t node_count = graph.nodes->size();
  graph.forward = build_csr(std::move(forward), graph.nodes, node_count, graph.node_index);
  graph.reverse = build_csr(std::move(reverse), graph.nodes, node_count, graph.node_index);
  graph.fragment_ids.reserve(fragments.size());
  for (const types::Fragment& f : fragments) graph.fragment_ids.insert(f.id);
  graph.build_stats = std::move(result.stats);
  return graph;
}

}  // namespace tavolin::graph
