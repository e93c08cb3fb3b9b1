// The whole-repository project graph: every candidate file listed, parsed
// and connected by every builder, with no limit and no deadline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "graph/repository_graph.hpp"
#include "pipeline/request/run_error.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::edges {

// The two stages the whole-repository graph borrows, each under an unbounded
// budget (a fresh one unless given): every candidate file of the canonical
// root (no exclusions, no changed files), and the parse of those files from
// the working tree, token costs filled in.
std::vector<std::string> list_candidate_files(const std::string& canonical_root,
                                              const resource::BudgetHandle& budget = resource::RunBudget::unbounded());
std::vector<types::Fragment> parse_candidate_files(
    const std::vector<std::string>& files, const std::string& canonical_root,
    const resource::BudgetHandle& budget = resource::RunBudget::unbounded());

// Fails when the root cannot be made canonical, and when the system refused
// memory, a thread or a process on the way: a graph that lacks that work has
// no report to say so, and is not handed out as the repository's graph.
RunResult<graph::RepositoryGraph> build_repository_graph(std::string_view root_dir);

}  // namespace tavolin::edges
