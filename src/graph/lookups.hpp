// Read-only questions to a built project graph: node numbers, the weight and
// category of an edge, a node's neighbours, every edge in index order, and the
// fragment-membership test used by rendering and locate.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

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

struct Neighbour {
  const types::FragmentId& id;
  double weight;
};

// The entries of one adjacency row, in row order.
class NeighbourRange {
 public:
  class iterator {
   public:
    using value_type = Neighbour;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const CsrAdjacency* adj, uint32_t at) : adj_(adj), at_(at) {}
    Neighbour operator*() const { return {(*adj_->nodes)[adj_->columns[at_]], adj_->weights[at_]}; }
    iterator& operator++() { ++at_; return *this; }
    iterator operator++(int) { iterator old = *this; ++at_; return old; }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const CsrAdjacency* adj_ = nullptr;
    uint32_t at_ = 0;
  };

  NeighbourRange() = default;
  NeighbourRange(const CsrAdjacency* adj, uint32_t begin, uint32_t end) : adj_(adj), begin_(begin), end_(end) {}
  iterator begin() const { return {adj_, begin_}; }
  iterator end() const { return {adj_, end_}; }
  bool empty() const { return begin_ == end_; }
  size_t size() const { return end_ - begin_; }

 private:
  const CsrAdjacency* adj_ = nullptr;
  uint32_t begin_ = 0, end_ = 0;
};

// Nothing (an empty range) when the identifier is not a node.
NeighbourRange out_neighbours(const ProjectGraph& graph, const types::FragmentId& id);
NeighbourRange in_neighbours(const ProjectGraph& graph, const types::FragmentId& id);

struct Edge {
  const types::FragmentId& source;
  const types::FragmentId& target;
  EdgeCategory category;
};

// Every edge of the category index, in its order (source, then target).
class EdgeRange {
 public:
  class iterator {
   public:
    using value_type = Edge;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const ProjectGraph* graph, size_t at) : graph_(graph), at_(at) {}
    Edge operator*() const {
      const CategoryTriple& t = graph_->category_index[at_];
      return {(*graph_->nodes)[t.source], (*graph_->nodes)[t.target], t.category};
    }
    iterator& operator++() { ++at_; return *this; }
    iterator operator++(int) { iterator old = *this; ++at_; return old; }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const ProjectGraph* graph_ = nullptr;
    size_t at_ = 0;
  };

  explicit EdgeRange(const ProjectGraph& graph) : graph_(&graph) {}
  iterator begin() const { return {graph_, 0}; }
  iterator end() const { return {graph_, graph_->category_index.size()}; }
  size_t size() const { return graph_->category_index.size(); }

 private:
  const ProjectGraph* graph_;
};

EdgeRange edges(const ProjectGraph& graph);

// In the first set, of kind "excerpt", or in the second set (tested in that order).
bool contains_fragment(const types::Fragment& fragment, const types::FragmentIdSet& first,
                       const types::FragmentIdSet& second);

}  // namespace tavolin::graph
