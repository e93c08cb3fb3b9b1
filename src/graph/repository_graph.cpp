#include "graph/repository_graph.hpp"

namespace tavolin::graph {

RepositoryGraph make_repository_graph(std::vector<types::Fragment> fragments, ProjectGraph graph, std::string root_dir) {
  RepositoryGraph out;
  out.fragment_by_id.reserve(fragments.size());
  for (size_t i = 0; i < fragments.size(); ++i) out.fragment_by_id.insert_or_assign(fragments[i].id, i);
  out.fragments = std::move(fragments);
  out.graph = std::move(graph);
  out.root_dir = std::move(root_dir);
  return out;
}

}  // namespace tavolin::graph
