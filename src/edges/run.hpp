// The edge run: numbers the fragments as graph nodes, runs every enabled
// builder as a parallel job under the request's budget, translates their edge
// maps to node numbers, filters the fallback builder's edges, and damps,
// merges and caps the result into the graph's final edge list.
#pragma once

#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "edges/builder.hpp"
#include "edges/fallback.hpp"
#include "edges/registry.hpp"
#include "graph/damping.hpp"
#include "graph/project_graph.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::edges {

// Requests with more fragments than this skip the heavy builder lists.
inline constexpr size_t HEAVY_REQUEST_FRAGMENTS = 2000;

// Builds the run list from the six lists (leaving out similarity and history
// when `skip_heavy`) and runs it. The budget must not be null.
graph::EdgeBuildResult build_all_edges(std::span<const types::Fragment> fragments, Root root, bool skip_heavy,
                                       const resource::BudgetHandle& budget);

// The enabled builders of the lists, in order, each with its list's category;
// with `skip_heavy` the similarity and history lists are not even constructed.
std::vector<RegisteredBuilder> assemble_run_list(std::span<const RegistrationList> lists, bool skip_heavy);

graph::EdgeBuildResult run_builders(std::vector<RegisteredBuilder> run_list, std::span<const types::Fragment> fragments,
                                    Root root, const resource::BudgetHandle& budget);

// The two halves of run_builders. First the parallel builder jobs over the
// numbered nodes, each builder's edges in run-list order ...
struct BuilderJobs {
  graph::NodeTable nodes;
  graph::NodeIndex node_index;
  std::vector<BuilderRun> runs;
  std::shared_ptr<std::jthread> release;  // the run's shared tables, being freed
};
BuilderJobs run_builder_jobs(std::vector<RegisteredBuilder> run_list, std::span<const types::Fragment> fragments,
                             Root root, const resource::BudgetHandle& budget);
// ... then the fallback filter, damping, merging and the cap, with the final
// edge count recorded in the budget.
graph::EdgeBuildResult shape_edges(BuilderJobs jobs, std::span<const types::Fragment> fragments,
                                   const resource::BudgetHandle& budget);

// One builder under the budget, installed on this thread for the call; no
// edges when the budget has stopped or the contribution limit was passed.
graph::BuilderEdges run_builder_job(const RegisteredBuilder& entry, size_t position,
                                    std::span<const types::Fragment> fragments, Root root,
                                    const graph::NodeIndex& node_index, const resource::BudgetHandle& budget);

}  // namespace tavolin::edges
