// The whole-repository project graph: every candidate file listed, parsed
// and connected by every builder, with no limit and no deadline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "graph/repository_graph.hpp"
#include "util/run_error.hpp"

namespace tavolin::edges {

// The candidate files of the canonical root, parsed from the working tree,
// each stage under a fresh unbounded budget: the listing and parse stages.
std::vector<types::Fragment> repository_fragments(const std::string& canonical_root);

// Fails only when the root cannot be made canonical.
RunResult<graph::RepositoryGraph> build_repository_graph(std::string_view root_dir);

}  // namespace tavolin::edges
