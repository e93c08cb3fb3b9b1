// Small builders of identities, fragments and graphs for the graph tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "graph/project_graph.hpp"
#include "types/fragment.hpp"

namespace tavolin::graph::testing {

inline types::FragmentId fid(const std::string& path, uint32_t start = 1, uint32_t end = 1) {
  return types::fragment_id(make_shared_text(path), start, end);
}

inline types::Fragment fragment(const types::FragmentId& id, types::FragmentKind kind = types::FragmentKind::Chunk,
                                uint32_t tokens = 0) {
  types::Fragment f;
  f.id = id;
  f.content = make_shared_text("");
  f.kind = kind;
  f.token_count = tokens;
  return f;
}

// The node table in natural order, with its index, as the edge run makes it.
inline EdgeBuildResult numbered(std::vector<types::FragmentId> ids, std::vector<RawEdge> edges = {}) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  EdgeBuildResult result;
  result.node_index = NodeIndex(ids);
  result.nodes = std::move(ids);
  result.edges = std::move(edges);
  return result;
}

// A graph over these identities and edges.
inline ProjectGraph graph_of(const std::vector<types::FragmentId>& ids, std::vector<RawEdge> edges) {
  return build_graph(numbered(ids, std::move(edges)));
}

inline RawEdge edge(uint32_t source, uint32_t target, double weight, EdgeCategory category = EdgeCategory::Semantic) {
  return RawEdge{weight, source, target, category, false};
}

}  // namespace tavolin::graph::testing
