/*
 * Assembles the repository handle from parts the caller has already built, moving each one in, and
 * maps fragment identifiers to list positions.
 */
#include "graph/repository_graph.hpp"

namespace tavolin::graph {

types::FragmentIdMap<size_t> fragment_positions(std::span<const types::Fragment> fragments) {
  types::FragmentIdMap<size_t> positions;
  positions.reserve(fragments.size());
  for (size_t i = 0; i < fragments.size(); ++i) positions.insert_or_assign(fragments[i].id, i);
  return positions;
}

// `positions` must come from this same list in this same order: it holds indexes, and nothing here
// checks them.
RepositoryGraph make_repository_graph(std::vector<types::Fragment> fragments, ProjectGraph graph, std::string root_dir,
                                      types::FragmentIdMap<size_t> positions) {
  RepositoryGraph out;
  out.fragment_by_id = std::move(positions);
  out.fragments = std::move(fragments);
  out.graph = std::move(graph);
  out.root_dir = std::move(root_dir);
  return out;
}

}  // namespace tavolin::graph
