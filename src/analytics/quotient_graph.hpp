// The quotient graph: a project graph folded into one node per fragment, file
// or directory, with the weights and category counts of the fragment edges
// that run between the groups. What the Mermaid text, the coupling metrics,
// the summaries and the file and directory exports read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analytics/arguments.hpp"
#include "graph/project_graph.hpp"

namespace tavolin::analytics {

struct QuotientNode {
  std::string key;    // unique within one quotient graph
  std::string label;  // fixed by the group's first fragment
  uint64_t token_count = 0;
  uint32_t fragment_count = 0;
  double internal_weight = 0.0;  // counted edges with both ends in the group
};

// Counts of the fragment edges an edge stands for, by category code 0 to 9.
using CategoryTally = std::array<uint32_t, 10>;

struct QuotientEdge {
  uint32_t source = 0;  // node positions, never equal
  uint32_t target = 0;
  double weight = 0.0;
  CategoryTally tally{};
};

// Nodes and edges in the order the build met them; that order carries no
// meaning, and users that emit sequences sort what they take.
struct QuotientGraph {
  std::vector<QuotientNode> nodes;
  std::vector<QuotientEdge> edges;
  std::unordered_map<std::string, uint32_t> node_by_key;
  std::unordered_map<uint64_t, uint32_t> edge_by_pair;  // source << 32 | target

  const std::string& source_key(const QuotientEdge& e) const { return nodes[e.source].key; }
  const std::string& target_key(const QuotientEdge& e) const { return nodes[e.target].key; }
  const QuotientNode* find_node(std::string_view key) const;
  const QuotientEdge* find_edge(std::string_view source, std::string_view target) const;
};

// The path relative to a non-empty root it lies under (compared component by
// component, "/" and backslash both separating), else the path as stored;
// every backslash then becomes "/".
std::string relative_path(std::string_view path, std::optional<std::string_view> root);

// The root as the analytics take it: the text when it is valid UTF-8.
std::optional<std::string_view> root_text(std::string_view root_dir);

// Groups the fragments (in stored order) at the level and adds up, row by row
// of the forward adjacency, the weights of the edges the filter admits.
// Adjacency entries whose ends have no fragment are skipped. Never fails.
QuotientGraph quotient_graph(const graph::ProjectGraph& graph, std::span<const types::Fragment> fragments,
                             QuotientLevel level, std::optional<std::string_view> root, const EdgeTypeFilter& filter);

// The category with the largest count; of equal counts the name first in byte
// order; nothing when the tally is empty.
std::optional<graph::EdgeCategory> top_category(const CategoryTally& tally);

}  // namespace tavolin::analytics
