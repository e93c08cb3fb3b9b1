// The whole-repository project graph: every candidate file listed, parsed
// and connected by every builder, with no limit and no deadline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "graph/repository_graph.hpp"
#include "util/run_error.hpp"

namespace tavolin::edges {

// The two stages the whole-repository graph borrows, each under a fresh
// unbounded budget: every candidate file of the canonical root (no exclusions,
// no changed files), and the parse of those files from the working tree,
// token costs filled in.
std::vector<std::string> list_candidate_files(const std::string& canonical_root);
std::vector<types::Fragment> parse_candidate_files(const std::vector<std::string>& files,
                                                   const std::string& canonical_root);

// Fails only when the root cannot be made canonical.
RunResult<graph::RepositoryGraph> build_repository_graph(std::string_view root_dir);

}  // namespace tavolin::edges
