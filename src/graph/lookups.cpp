/*
 * Answers questions about a built graph by turning fragment ids into node numbers and then
 * searching sorted arrays. Categories come from the category index and weights from the adjacency
 * rows, so the two are separate searches. An unknown id gives no value, the no-edge category or an
 * empty range, not an error. Ranges point into the graph, which must outlive them.
 */
#include "graph/lookups.hpp"

#include <algorithm>

namespace tavolin::graph {
namespace {

std::optional<uint32_t> find_node(const NodeIndex* index, const types::FragmentId& id) {
  // A null index counts as one without nodes.
  if (!index) return std::nullopt;
  auto it = index->find(id);
  if (it == index->end()) return std::nullopt;
  return it->second;
}

NeighbourRange row_of(const CsrAdjacency& adj, const types::FragmentId& id) {
  auto node = find_node(adj.node_index.get(), id);
  if (!node) return {};
  return {&adj, adj.row_begin(*node), adj.row_end(*node)};
}

bool key_not_greater(const CategoryTriple& t, uint32_t a, uint32_t b) {
  return t.source < a || (t.source == a && t.target <= b);
}

}  // namespace

std::optional<uint32_t> node_of(const ProjectGraph& graph, const types::FragmentId& id) {
  return find_node(graph.node_index.get(), id);
}

EdgeCategory edge_category(const ProjectGraph& graph, const types::FragmentId& a, const types::FragmentId& b) {
  auto from = node_of(graph, a);
  auto to = node_of(graph, b);
  const auto& index = graph.category_index;
  // The empty check also guards the read of index[base] after the loop.
  if (!from || !to || index.empty()) return NO_EDGE_CATEGORY;
  // Keeps the last triple whose key is not greater than (a, b).
  size_t base = 0, size = index.size();
  // With 5 triples the steps are 2, 1 and 1, so three comparisons suffice; moving right on equal
  // keys is what makes the last duplicate win.
  while (size > 1) {
    size_t half = size / 2;
    if (key_not_greater(index[base + half], *from, *to)) base += half;
    size -= half;
  }
  const CategoryTriple& t = index[base];
  // The triple found may only be a neighbour in the order, so both ends are compared.
  return t.source == *from && t.target == *to ? t.category : NO_EDGE_CATEGORY;
}

std::optional<double> edge_weight(const CsrAdjacency& adj, uint32_t from, uint32_t to) {
  auto first = adj.columns.begin() + adj.row_begin(from);
  auto last = adj.columns.begin() + adj.row_end(from);
  auto hit = std::lower_bound(first, last, to);  // rows are sorted by column
  if (hit == last || *hit != to) return std::nullopt;
  // Columns and weights run in parallel, so one position serves both.
  return adj.weights[hit - adj.columns.begin()];
}

std::optional<double> has_edge(const ProjectGraph& graph, const types::FragmentId& a, const types::FragmentId& b) {
  const CsrAdjacency& adj = graph.forward;
  auto from = find_node(adj.node_index.get(), a);
  auto to = find_node(adj.node_index.get(), b);
  if (!from || !to) return std::nullopt;
  return edge_weight(adj, *from, *to);
}

NeighbourRange out_neighbours(const ProjectGraph& graph, const types::FragmentId& id) {
  return row_of(graph.forward, id);
}

NeighbourRange in_neighbours(const ProjectGraph& graph, const types::FragmentId& id) {
  return row_of(graph.reverse, id);
}

EdgeRange edges(const ProjectGraph& graph) { return {&graph, 0, graph.category_index.size()}; }

bool contains_fragment(const types::Fragment& fragment, const types::FragmentIdSet& first,
                       const types::FragmentIdSet& second) {
  if (!first.empty() && first.contains(fragment.id)) return true;
  // An excerpt counts as contained even when neither set holds its id.
  if (fragment.kind == types::FragmentKind::Excerpt) return true;
  return !second.empty() && second.contains(fragment.id);
}

}  // namespace tavolin::graph
