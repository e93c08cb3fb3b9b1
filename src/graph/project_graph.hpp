// The project graph: one node per fragment identity and typed, weighted,
// directed edges kept three ways — a sorted (source, target, category) index
// and forward and reverse compressed sparse rows. Built once per request from
// the edge run's result, then only read, from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "graph/edge_category.hpp"
#include "graph/node_index.hpp"
#include "types/fragment.hpp"

namespace tavolin::graph {

// One edge as the edge run hands it over, after damping and capping.
struct RawEdge {
  double weight = 0.0;
  uint32_t source = 0;
  uint32_t target = 0;
  EdgeCategory category = EdgeCategory::Generic;
  bool is_protected = false;  // read by file admission; the graph ignores it
};

struct CategoryEdgeStats {
  uint64_t edges = 0;   // edges the category's builders returned, repeats counted
  EdgeCategory category = EdgeCategory::Generic;
  uint64_t unique = 0;  // distinct pairs first produced by this category
};

// The edge run's counters, carried by the graph unchanged.
struct BuildStats {
  std::vector<CategoryEdgeStats> category_stats;  // by category name, byte order
  NodeTable capped_nodes;                         // in node order
  uint64_t edges_before_cap = 0;                  // distinct ordered pairs
  uint64_t final_edges = 0;
  uint64_t edges_dropped_by_cap = 0;
  uint64_t nodes_capped = 0;
  uint64_t max_edges_per_node = 0;
};

// What the edge run produces and graph construction consumes. The node table
// is in the natural order of identifiers; the index agrees with it.
struct EdgeBuildResult {
  NodeTable nodes;
  std::vector<RawEdge> edges;
  BuildStats stats;
  NodeIndex node_index;
  // The edge run's own tables, being freed beside the graph build; joined
  // when this result goes.
  std::shared_ptr<std::jthread> release;
};

// Compressed sparse rows of one edge direction. Self-contained: it shares the
// (immutable) node table and index, so a scorer can keep it without the graph.
struct CsrAdjacency {
  std::vector<uint32_t> row_offsets;  // node_count + 1 entries
  std::vector<uint32_t> columns;      // the other end, ascending within a row
  std::vector<double> weights;        // parallel to columns
  std::vector<double> row_sums;       // one per node
  std::shared_ptr<const NodeTable> nodes;
  std::shared_ptr<const NodeIndex> node_index;
  size_t node_count = 0;

  uint32_t row_begin(uint32_t row) const { return row_offsets[row]; }
  uint32_t row_end(uint32_t row) const { return row_offsets[row + 1]; }
};

struct CategoryTriple {
  uint32_t source = 0;
  uint32_t target = 0;
  EdgeCategory category = EdgeCategory::Generic;
};

struct ProjectGraph {
  std::shared_ptr<const NodeTable> nodes;
  std::shared_ptr<const NodeIndex> node_index;
  std::vector<CategoryTriple> category_index;  // sorted by (source, target)
  BuildStats build_stats;
  CsrAdjacency forward;  // source -> target
  CsrAdjacency reverse;  // target -> source, same weights

  // The node table holds each fragment identity once.
  size_t node_count() const { return nodes ? nodes->size() : 0; }
  size_t edge_count() const { return forward.columns.size(); }
};

// One entry for build_csr: row, column, weight.
struct CsrEntry {
  uint32_t row = 0;
  uint32_t column = 0;
  double weight = 0.0;
};

using AdjacencyWeightMap = types::FragmentIdMap<types::FragmentIdMap<double>>;

// Keeps the edges between two different nodes with a finite weight above 0 and
// builds the index and both adjacencies over the result's node table.
ProjectGraph build_graph(EdgeBuildResult result);

// Rows sorted by (row, column). Every row and column must be below node_count.
CsrAdjacency build_csr(std::vector<CsrEntry> entries, std::shared_ptr<const NodeTable> nodes, size_t node_count,
                       std::shared_ptr<const NodeIndex> node_index);

// Row t holds the weights out of node t that reach identities of the index,
// ordered by target number; identities outside the node table add nothing.
CsrAdjacency build_transition(const AdjacencyWeightMap& weights, std::shared_ptr<const NodeTable> nodes,
                              std::shared_ptr<const NodeIndex> node_index);

}  // namespace tavolin::graph
