#include "graph/project_graph.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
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

namespace {

bool before_in_pair_order(const RawEdge& a, const RawEdge& b) {
  return a.source != b.source ? a.source < b.source : a.target < b.target;
}

// row_offsets from the number of entries of every row.
std::vector<uint32_t> offsets_of_counts(std::vector<uint32_t> counts) {
  std::vector<uint32_t> offsets(counts.size() + 1, 0);
  for (size_t r = 0; r < counts.size(); ++r) offsets[r + 1] = offsets[r] + counts[r];
  return offsets;
}

// The kept edges by (source, target). The edge run hands them over sorted by
// source, so then only each source's short run is sorted.
std::vector<RawEdge> kept_in_pair_order(std::vector<RawEdge> edges, size_t node_count) {
  std::erase_if(edges, [](const RawEdge& e) { return !kept(e); });
  for (const RawEdge& e : edges)
    if (e.source >= node_count || e.target >= node_count)
      throw std::logic_error("adjacency entry outside the node table");
  auto by_source = [](const RawEdge& a, const RawEdge& b) { return a.source < b.source; };
  if (!std::is_sorted(edges.begin(), edges.end(), by_source)) {
    tbb::parallel_sort(edges.begin(), edges.end(), before_in_pair_order);
    return edges;
  }
  std::vector<uint32_t> counts(node_count, 0);
  for (const RawEdge& e : edges) ++counts[e.source];
  const std::vector<uint32_t> rows = offsets_of_counts(std::move(counts));
  tbb::parallel_for(tbb::blocked_range<size_t>(0, node_count, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t s = r.begin(); s != r.end(); ++s)
      std::sort(edges.begin() + rows[s], edges.begin() + rows[s + 1], before_in_pair_order);
  });
  return edges;
}

CsrAdjacency adjacency_shell(const std::shared_ptr<const NodeTable>& nodes,
                             const std::shared_ptr<const NodeIndex>& node_index, size_t edge_count) {
  CsrAdjacency adj;
  adj.node_count = nodes->size();
  adj.columns.resize(edge_count);
  adj.weights.resize(edge_count);
  adj.nodes = nodes;
  adj.node_index = node_index;
  return adj;
}

// Rows by source, in the (source, target) order of the edges.
CsrAdjacency forward_rows(const std::vector<RawEdge>& edges, const std::shared_ptr<const NodeTable>& nodes,
                          const std::shared_ptr<const NodeIndex>& node_index) {
  CsrAdjacency adj = adjacency_shell(nodes, node_index, edges.size());
  std::vector<uint32_t> counts(adj.node_count, 0);
  for (size_t i = 0; i < edges.size(); ++i) {
    ++counts[edges[i].source];
    adj.columns[i] = edges[i].target;
    adj.weights[i] = edges[i].weight;
  }
  adj.row_offsets = offsets_of_counts(std::move(counts));
  fill_row_sums(adj);
  return adj;
}

// Rows by target; dealt in source order, so each row's sources ascend.
CsrAdjacency reverse_rows(const std::vector<RawEdge>& edges, const std::shared_ptr<const NodeTable>& nodes,
                          const std::shared_ptr<const NodeIndex>& node_index) {
  CsrAdjacency adj = adjacency_shell(nodes, node_index, edges.size());
  std::vector<uint32_t> counts(adj.node_count, 0);
  for (const RawEdge& e : edges) ++counts[e.target];
  adj.row_offsets = offsets_of_counts(std::move(counts));
  std::vector<uint32_t> next(adj.row_offsets.begin(), adj.row_offsets.end() - 1);
  for (const RawEdge& e : edges) {
    const uint32_t at = next[e.target]++;
    adj.columns[at] = e.source;
    adj.weights[at] = e.weight;
  }
  fill_row_sums(adj);
  return adj;
}

}  // namespace

ProjectGraph build_graph(std::span<const types::Fragment> fragments, EdgeBuildResult result) {
  ProjectGraph graph;
  graph.nodes = std::make_shared<const NodeTable>(std::move(result.nodes));
  graph.node_index = std::make_shared<const NodeIndex>(std::move(result.node_index));
  // The same adjacencies as build_csr of both direction lists, without the
  // lists and their sorts: the edges are put in (source, target) order once.
  const std::vector<RawEdge> edges = kept_in_pair_order(std::move(result.edges), graph.nodes->size());
  graph.category_index.reserve(edges.size());
  for (const RawEdge& e : edges) graph.category_index.push_back({e.source, e.target, e.category});
  graph.forward = forward_rows(edges, graph.nodes, graph.node_index);
  graph.reverse = reverse_rows(edges, graph.nodes, graph.node_index);
  graph.fragment_ids.reserve(fragments.size());
  for (const types::Fragment& f : fragments) graph.fragment_ids.insert(f.id);
  graph.build_stats = std::move(result.stats);
  return graph;
}

}  // namespace tavolin::graph
