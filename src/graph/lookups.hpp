// Read-only questions to a built project graph: node numbers, the weight and
// category of an edge, a node's neighbours, every edge in index order, and the
// fragment-membership test used by rendering and locate.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "graph/project_graph.hpp"

namespace tavolin::graph {

std::optional<uint32_t> node_of(const ProjectGraph& graph, const types::FragmentId& id);

// The category of the edge a -> b, or NO_EDGE_CATEGORY. With several edges of
// one pair, the last in index order answers.
EdgeCategory edge_category(const ProjectGraph& graph, const types::FragmentId& a, const types::FragmentId& b);

// The weight of the first entry for column `to` in row `from`.
std::optional<double> edge_weight(const CsrAdjacency& adj, uint32_t from, uint32_t to);

// The weight of the first edge a -> b in a's forward row.
std::optional<double> has_edge(const ProjectGraph& graph, const types::FragmentId& a, const types::FragmentId& b);

// Positions [begin, end) of an owner, each turned into a value by `Project`.
template <class Owner, class Project>
class PositionRange {
 public:
  class iterator {
   public:
    using value_type = decltype(Project{}(std::declval<const Owner&>(), size_t{}));
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Owner* owner, size_t at) : owner_(owner), at_(at) {}
    value_type operator*() const { return Project{}(*owner_, at_); }
    iterator& operator++() { ++at_; return *this; }
    iterator operator++(int) { iterator old = *this; ++at_; return old; }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const Owner* owner_ = nullptr;
    size_t at_ = 0;
  };

  PositionRange() = default;
  PositionRange(const Owner* owner, size_t begin, size_t end) : owner_(owner), begin_(begin), end_(end) {}
  iterator begin() const { return {owner_, begin_}; }
  iterator end() const { return {owner_, end_}; }
  bool empty() const { return begin_ == end_; }
  size_t size() const { return end_ - begin_; }

 private:
  const Owner* owner_ = nullptr;
  size_t begin_ = 0, end_ = 0;
};

struct Neighbour {
  const types::FragmentId& id;
  double weight;
};
struct RowEntry {
  Neighbour operator()(const CsrAdjacency& adj, size_t at) const {
    return {(*adj.nodes)[adj.columns[at]], adj.weights[at]};
  }
};
// The entries of one adjacency row, in row order.
using NeighbourRange = PositionRange<CsrAdjacency, RowEntry>;

// Nothing (an empty range) when the identifier is not a node.
NeighbourRange out_neighbours(const ProjectGraph& graph, const types::FragmentId& id);
NeighbourRange in_neighbours(const ProjectGraph& graph, const types::FragmentId& id);

struct Edge {
  const types::FragmentId& source;
  const types::FragmentId& target;
  EdgeCategory category;
};
struct IndexEntry {
  Edge operator()(const ProjectGraph& graph, size_t at) const {
    const CategoryTriple& t = graph.category_index[at];
    return {(*graph.nodes)[t.source], (*graph.nodes)[t.target], t.category};
  }
};
// Every edge of the category index, in its order (source, then target).
using EdgeRange = PositionRange<ProjectGraph, IndexEntry>;

EdgeRange edges(const ProjectGraph& graph);

// In the first set, of kind "excerpt", or in the second set (tested in that order).
bool contains_fragment(const types::Fragment& fragment, const types::FragmentIdSet& first,
                       const types::FragmentIdSet& second);

}  // namespace tavolin::graph
