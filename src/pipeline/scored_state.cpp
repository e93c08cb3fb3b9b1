#include "pipeline/scored_state.hpp"

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "edges/pool_release.hpp"
#include "pathutil/pathutil.hpp"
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
                       [&] { free_now(graph.category_index); }, [&] { free_now(graph.forward); },
                       [&] { free_now(graph.reverse); });
}

// The large tables of a state, moved out of it to be freed elsewhere.
struct HeldTables {
  std::vector<types::Fragment> fragments;
  scoring::ScoreResult score;
  types::FragmentIdMap<types::Fragment> excerpts;
  types::FragmentIdSet core_ids;
  provenance::DiscoveryMap discovered_sources;
  scoring::ScoreMap overlap_seed_weights;
  resource::BudgetHandle budget;  // the last handle, its reader already let go
};

void free_tables(HeldTables& held) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { edges::release_over_pool(held.fragments); },
                         [&] { edges::release_over_pool(held.score.fragments); },
                         [&] { release_graph(held.score.graph); }, [&] { free_now(held.score.scores); },
                         [&] { free_now(held.score.admission); }, [&] { free_now(held.excerpts); },
                         [&] { free_now(held.core_ids); }, [&] { free_now(held.discovered_sources); },
                         [&] { free_now(held.overlap_seed_weights); }, [&] { free_now(held.budget); });
  });
}

// The run budget goes with the tables when this state holds its last handle:
// the revision's blob listings it keeps cost tens of milliseconds to free. Its
// reader holds a git child and is let go here, so no child outlives the call.
resource::BudgetHandle last_budget(resource::BudgetHandle& budget) {
  if (!budget || budget.use_count() != 1) return nullptr;
  budget->set_blob_reader(nullptr);
  return std::move(budget);
}

// One release at a time runs on its own thread: each waits for the one before
// it, on its own thread, so that no caller waits; the unloading of the module
// waits for the last.
class BackgroundRelease {
 public:
  void hand_over(std::unique_ptr<HeldTables> held) {
    std::lock_guard lock(mutex_);
    std::jthread previous = std::move(running_);
    try {
      running_ = std::jthread([previous = std::move(previous), held = std::move(held)]() mutable {
        if (previous.joinable()) previous.join();
        free_tables(*held);
      });
    } catch (const std::system_error&) {
      // The thread could not start: the lambda went here, and with it the
      // thread before (joined) and what it held (freed).
    }
  }

 private:
  std::mutex mutex_;
  std::jthread running_;  // joined when the module unloads
};

BackgroundRelease& background_release() {
  static BackgroundRelease release;
  return release;
}

}  // namespace

ScoredState::~ScoredState() {
  if (fragments.size() + score.fragments.size() < kPooledReleaseFragments) return;
  // Hundreds of megabytes given back held up every answer, a stopped one most of all.
  try {
    background_release().hand_over(std::make_unique<HeldTables>(
        HeldTables{std::move(fragments), std::move(score), std::move(excerpts), std::move(core_ids),
                   std::move(discovered_sources), std::move(overlap_seed_weights), last_budget(budget)}));
  } catch (const std::bad_alloc&) {
    HeldTables here{std::move(fragments),          std::move(score),
                    std::move(excerpts),           std::move(core_ids),
                    std::move(discovered_sources), std::move(overlap_seed_weights),
                    last_budget(budget)};
    free_tables(here);
  }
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
