#include "graph/project_graph.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "graph/pooled_table.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::graph {
namespace {

bool kept(const RawEdge& e) { return e.source != e.target && std::isfinite(e.weight) && e.weight > 0.0; }

// Each row added left to right on its own, so any split of the rows gives the same sums.
void fill_row_sums(CsrAdjacency& adj) {
  adj.row_sums.assign(adj.node_count, 0.0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, adj.node_count, 4096), [&](const tbb::blocked_range<size_t>& rows) {
    for (size_t r = rows.begin(); r != rows.end(); ++r) {
      double sum = 0.0;
      for (uint32_t i = adj.row_offsets[r]; i < adj.row_offsets[r + 1]; ++i) sum += adj.weights[i];
      adj.row_sums[r] = sum;
    }
  });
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

constexpr size_t kEntryGrain = size_t{1} << 16;

// row_offsets of edges sorted by source, all below node_count: each edge that
// starts a row sets the offsets of the rows up to its own, so the blocks of
// edges write apart.
std::vector<uint32_t> offsets_of_sorted(const std::vector<RawEdge>& edges, size_t node_count) {
  std::vector<uint32_t> offsets(node_count + 1, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, edges.size(), kEntryGrain), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const size_t first = i == 0 ? 0 : size_t{edges[i - 1].source} + 1;
      for (size_t row = first; row <= edges[i].source; ++row) offsets[row] = static_cast<uint32_t>(i);
    }
  });
  const size_t after_last = edges.empty() ? 0 : size_t{edges.back().source} + 1;
  for (size_t row = after_last; row <= node_count; ++row) offsets[row] = static_cast<uint32_t>(edges.size());
  return offsets;
}

bool all_kept(const std::vector<RawEdge>& edges) {
  return holds_for_all(edges.size(), [&](size_t i) { return kept(edges[i]); });
}

bool all_inside(const std::vector<RawEdge>& edges, size_t node_count) {
  return holds_for_all(edges.size(),
                       [&](size_t i) { return edges[i].source < node_count && edges[i].target < node_count; });
}

bool sorted_by_source(const std::vector<RawEdge>& edges) {
  return holds_for_all(edges.size(), [&](size_t i) { return i == 0 || edges[i - 1].source <= edges[i].source; });
}

// The kept edges by (source, target). The edge run hands them over sorted by
// source, so then only each source's short run is sorted.
std::vector<RawEdge> kept_in_pair_order(std::vector<RawEdge> edges, size_t node_count) {
  if (!all_kept(edges)) std::erase_if(edges, [](const RawEdge& e) { return !kept(e); });
  if (!all_inside(edges, node_count)) throw std::logic_error("adjacency entry outside the node table");
  if (!sorted_by_source(edges)) {
    tbb::parallel_sort(edges.begin(), edges.end(), before_in_pair_order);
    return edges;
  }
  const std::vector<uint32_t> rows = offsets_of_sorted(edges, node_count);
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
  adj.columns = pooled_table<uint32_t>(edge_count);
  adj.weights = pooled_table<double>(edge_count);
  adj.nodes = nodes;
  adj.node_index = node_index;
  return adj;
}

std::vector<CategoryTriple> category_triples(const std::vector<RawEdge>& edges) {
  std::vector<CategoryTriple> triples = pooled_table<CategoryTriple>(edges.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, edges.size(), kEntryGrain), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) triples[i] = {edges[i].source, edges[i].target, edges[i].category};
  });
  return triples;
}

// Rows by source, in the (source, target) order of the edges.
CsrAdjacency forward_rows(const std::vector<RawEdge>& edges, const std::shared_ptr<const NodeTable>& nodes,
                          const std::shared_ptr<const NodeIndex>& node_index) {
  CsrAdjacency adj = adjacency_shell(nodes, node_index, edges.size());
  adj.row_offsets = offsets_of_sorted(edges, adj.node_count);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, edges.size(), kEntryGrain), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      adj.columns[i] = edges[i].target;
      adj.weights[i] = edges[i].weight;
    }
  });
  fill_row_sums(adj);
  return adj;
}

// Rows by target, dealt from the forward rows in source order, so that each
// row's sources ascend. Spans of the entries count and deal in parallel, each
// through its own places in every row.
CsrAdjacency reverse_rows(const CsrAdjacency& forward) {
  CsrAdjacency adj = adjacency_shell(forward.nodes, forward.node_index, forward.columns.size());
  const size_t n = adj.node_count, total = forward.columns.size();
  const size_t spans = std::clamp<size_t>(total / kEntryGrain, 1, 16);
  auto span_begin = [&](size_t k) { return total * k / spans; };
  std::vector<uint32_t> place = pooled_table<uint32_t>(spans * n);
  tbb::parallel_for(size_t{0}, spans, [&](size_t k) {
    uint32_t* counts = place.data() + k * n;
    for (size_t i = span_begin(k); i < span_begin(k + 1); ++i) ++counts[forward.columns[i]];
  });
  // Each row's total, then its start, then each span's place in it.
  adj.row_offsets.assign(n + 1, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& rows) {
    for (size_t t = rows.begin(); t != rows.end(); ++t)
      for (size_t k = 0; k < spans; ++k) adj.row_offsets[t + 1] += place[k * n + t];
  });
  for (size_t t = 0; t < n; ++t) adj.row_offsets[t + 1] += adj.row_offsets[t];
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& rows) {
    for (size_t t = rows.begin(); t != rows.end(); ++t) {
      uint32_t running = adj.row_offsets[t];
      for (size_t k = 0; k < spans; ++k) running += std::exchange(place[k * n + t], running);
    }
  });
  tbb::parallel_for(size_t{0}, spans, [&](size_t k) {
    const size_t first = span_begin(k), last = span_begin(k + 1);
    if (first == last) return;
    uint32_t* next = place.data() + k * n;
    const auto& rows = forward.row_offsets;
    auto row = static_cast<uint32_t>(std::upper_bound(rows.begin(), rows.end(), first) - rows.begin() - 1);
    for (size_t i = first; i < last; ++i) {
      while (rows[row + 1] <= i) ++row;
      const uint32_t at = next[forward.columns[i]]++;
      adj.columns[at] = row;
      adj.weights[at] = forward.weights[i];
    }
  });
  fill_row_sums(adj);
  return adj;
}

}  // namespace

namespace {

// The thread's budget looked at between the steps of the graph: they run to
// the end whatever it says (a stopped run's graph is whole, only smaller), and
// a stop found here is recorded at once for the stages after the graph.
void look_at_budget(std::source_location site = std::source_location::current()) {
  resource::check_every(0, 1, site);
}

}  // namespace

ProjectGraph build_graph(EdgeBuildResult result) {
  ProjectGraph graph;
  graph.nodes = std::make_shared<const NodeTable>(std::move(result.nodes));
  graph.node_index = std::make_shared<const NodeIndex>(std::move(result.node_index));
  // The same adjacencies as build_csr of both direction lists, without the
  // lists and their sorts: the edges are put in (source, target) order once,
  // and the reverse rows are dealt from the forward ones.
  std::vector<RawEdge> edges = kept_in_pair_order(std::move(result.edges), graph.nodes->size());
  look_at_budget();
  graph.category_index = category_triples(edges);
  graph.forward = forward_rows(edges, graph.nodes, graph.node_index);
  edges = {};
  look_at_budget();
  graph.reverse = reverse_rows(graph.forward);
  graph.build_stats = std::move(result.stats);
  return graph;
}

}  // namespace tavolin::graph
