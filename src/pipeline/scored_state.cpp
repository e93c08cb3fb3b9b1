#include "pipeline/scored_state.hpp"

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "edges/pool_release.hpp"
#include "graph/pathutil.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::pipeline {
namespace {

constexpr uint32_t kHeaderBaseTokens = 24;
constexpr uint32_t kTokensPerHeaderLine = 4;

std::vector<std::string> header_lines(const ScoredState& state) {
  std::vector<std::string> lines;
  for (const std::string& path : state.changed_files) {
    std::optional<std::string> relative = relative_form(state.root, path);
    lines.push_back(relative ? std::move(*relative) : pathutil::to_forward_slashes(path));
  }
  for (const auto* list : {&state.deleted_files, &state.lockfile_changes, &state.ignored_changes})
    lines.insert(lines.end(), list->begin(), list->end());
  for (const RenamePair& pair : state.renamed_files) lines.push_back(pair.first + " " + pair.second);
  return lines;
}

// Below this many fragments the tables are freed as usual.
constexpr size_t kPooledReleaseFragments = 4096;

template <class T>
void free_now(T& value) {
  T gone = std::move(value);
}

// The adjacencies hold the node tables too: they let go first, so that each
// table is freed by its own task below.
void release_graph(graph::ProjectGraph& graph) {
  for (graph::CsrAdjacency* adjacency : {&graph.forward, &graph.reverse}) {
    adjacency->nodes.reset();
    adjacency->node_index.reset();
  }
  tbb::parallel_invoke([&] { free_now(graph.nodes); }, [&] { free_now(graph.node_index); },
                       [&] { free_now(graph.fragment_ids); }, [&] { free_now(graph.category_index); },
                       [&] { free_now(graph.forward); }, [&] { free_now(graph.reverse); });
}

}  // namespace

ScoredState::~ScoredState() {
  if (fragments.size() + score.fragments.size() < kPooledReleaseFragments) return;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { edges::release_over_pool(fragments); },
                         [&] { edges::release_over_pool(score.fragments); }, [&] { release_graph(score.graph); },
                         [&] { free_now(score.scores); }, [&] { free_now(score.admission); },
                         [&] { free_now(excerpts); }, [&] { free_now(core_ids); });
  });
}

uint32_t header_token_cost(const ScoredState& state) {
  const std::vector<std::string> lines = header_lines(state);
  std::string text;
  if (state.commit_message) text += *state.commit_message + "\n";
  for (const std::string& line : lines) text += line + "\n";
  const uint64_t cost = uint64_t{kTokensPerHeaderLine} * lines.size() + tokens::text_token_cost(text) + kHeaderBaseTokens;
  return static_cast<uint32_t>(std::min<uint64_t>(cost, UINT32_MAX));
}

}  // namespace tavolin::pipeline
