// RepositoryGraph: the contents of a whole-repository project-graph handle,
// fixed when the graph is built and only read afterwards.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "graph/project_graph.hpp"
#include "types/fragment.hpp"

namespace tavolin::graph {

struct RepositoryGraph {
  std::vector<types::Fragment> fragments;  // in the order the build produced them
  ProjectGraph graph;
  std::string root_dir;                    // canonical, bytes as the file system gives them
  types::FragmentIdMap<size_t> fragment_by_id;  // place in `fragments` of the later of equal identifiers

  uint64_t node_count() const { return graph.node_count(); }
  uint64_t edge_count() const { return graph.edge_count(); }
};

// Each identifier's place in the list, filled in list order, so that of two
// fragments with one identifier the later stays.
types::FragmentIdMap<size_t> fragment_positions(std::span<const types::Fragment> fragments);

// The handle's contents; `positions` are the fragments' fragment_positions.
RepositoryGraph make_repository_graph(std::vector<types::Fragment> fragments, ProjectGraph graph, std::string root_dir,
                                      types::FragmentIdMap<size_t> positions);

}  // namespace tavolin::graph
