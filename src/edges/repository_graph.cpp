#include "edges/repository_graph.hpp"

#include <tbb/task_group.h>

#include "candidate_files/listing.hpp"
#include "edges/run.hpp"
#include "fragmentation/parse_stage.hpp"
#include "git/checks.hpp"
#include "platform/canonical_path.hpp"
#include "resource/run_budget.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::edges {

std::vector<std::string> list_candidate_files(const std::string& canonical_root,
                                              const resource::BudgetHandle& budget) {
  return candidate_files::list_repository_files(canonical_root, {}, {}, *budget);
}

std::vector<types::Fragment> parse_candidate_files(const std::vector<std::string>& files,
                                                   const std::string& canonical_root,
                                                   const resource::BudgetHandle& budget) {
  fragmentation::ParseRequest request;
  request.files = files;
  request.root = canonical_root;
  request.budget = budget;
  std::vector<types::Fragment> fragments = fragmentation::parse_fresh_files(request);
  // Counted in a pass of their own, not file by file between the parses: the
  // encoder's tables pushed the grammars' out of the cache, and the parses
  // themselves ran 6% slower for it.
  tokens::fill_token_counts(fragments);
  return fragments;
}

RunResult<graph::RepositoryGraph> build_repository_graph(std::string_view root_dir) {
  auto canonical = platform::canonicalize_without_verbatim_prefix(root_dir);
  if (!canonical)
    return make_err(RunError(canonical.error().message())
                        .context("failed to canonicalize root_dir '" + std::string(root_dir) + "'"));
  std::string root = std::move(canonical).value();
  // Its files are the work tree's: a repository git refuses, or one without
  // a work tree, answers git's reason, never an empty graph.
  if (auto readable = git::ensure_work_tree_or_none(root); !readable.ok())
    return make_err(RunError(std::move(readable).error()));
  // One budget for the whole build, current on this thread, so that every
  // stage records there what a shortage of memory or processes cost it.
  const resource::BudgetHandle budget = resource::RunBudget::unbounded();
  resource::BudgetScope installed(budget);
  std::vector<types::Fragment> fragments = parse_candidate_files(list_candidate_files(root, budget), root, budget);
  bool skip_heavy = fragments.size() > HEAVY_REQUEST_FRAGMENTS;
  // The handle's own index of the fragments is one thread's work: it is
  // filled beside the edge run instead of after the graph.
  types::FragmentIdMap<size_t> positions;
  tbb::task_group indexing;
  indexing.run([&] { positions = graph::fragment_positions(fragments); });
  graph::EdgeBuildResult edges = build_all_edges(fragments, root, skip_heavy, budget);
  graph::ProjectGraph graph = graph::build_graph(std::move(edges));
  indexing.wait();
  if (budget->short_of_resources())
    return make_err(RunError("the system refused memory, a thread, a process or a file descriptor while the graph "
                             "of '" + root + "' was built; the graph would be incomplete"));
  return graph::make_repository_graph(std::move(fragments), std::move(graph), std::move(root), std::move(positions));
}

}  // namespace tavolin::edges
