#include "edges/run.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "edges/base.hpp"
#include "edges/category.hpp"
#include "edges/file_index.hpp"
#include "env/settings.hpp"
#include "platform/clock.hpp"
#include "resource/edge_cap.hpp"
#include "source/source_reader.hpp"
#include "util/free_beside.hpp"

namespace tavolin::edges {
namespace {

constexpr std::string_view kHeavyLists[] = {"similarity", "history"};

// A fragment's place in the natural order of identifiers, as plain numbers:
// its path's rank among the paths, then its lines.
struct NodeKey {
  uint32_t path_rank = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t position = 0;  // in the fragments

  bool same_node(const NodeKey& o) const { return path_rank == o.path_rank && start == o.start && end == o.end; }
  bool operator<(const NodeKey& o) const {
    if (path_rank != o.path_rank) return path_rank < o.path_rank;
    if (start != o.start) return start < o.start;
    return end < o.end;
  }
};

// Where each run of fragments under one path text begins, and the end. The
// fragments of a file come together and share one path text, so each run's
// path is compared once, not at every comparison of a sort.
std::vector<uint32_t> path_runs(std::span<const types::Fragment> fragments) {
  std::vector<uint32_t> starts;
  for (uint32_t i = 0; i < fragments.size(); ++i)
    if (i == 0 || fragments[i].id.path != fragments[i - 1].id.path) starts.push_back(i);
  starts.push_back(static_cast<uint32_t>(fragments.size()));
  return starts;
}

// Each run's rank in the byte order of the paths; runs that read the same
// share a rank.
std::vector<uint32_t> path_ranks(std::span<const types::Fragment> fragments, const std::vector<uint32_t>& runs) {
  std::vector<uint32_t> by_path(runs.size() - 1);
  for (uint32_t r = 0; r < by_path.size(); ++r) by_path[r] = r;
  const auto path_of = [&](uint32_t run) { return fragments[runs[run]].id.path_view(); };
  tbb::parallel_sort(by_path.begin(), by_path.end(), [&](uint32_t a, uint32_t b) { return path_of(a) < path_of(b); });
  std::vector<uint32_t> ranks(by_path.size());
  for (uint32_t i = 0, rank = 0; i < by_path.size(); ++i) {
    if (i > 0 && path_of(by_path[i]) != path_of(by_path[i - 1])) ++rank;
    ranks[by_path[i]] = rank;
  }
  return ranks;
}

// Where each path rank's runs are: the runs in rank order, and per rank the
// first of them and the first of its keys.
struct RankGroups {
  std::vector<uint32_t> runs;        // by rank, each rank's in list order
  std::vector<uint32_t> first_run;   // per rank, into `runs`; one more at the end
  std::vector<uint32_t> first_key;   // per rank, into the keys; one more at the end
};

RankGroups rank_groups(const std::vector<uint32_t>& runs, const std::vector<uint32_t>& ranks) {
  const uint32_t rank_count = ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end()) + 1;
  RankGroups groups;
  groups.first_run.assign(rank_count + 1, 0);
  groups.first_key.assign(rank_count + 1, 0);
  for (uint32_t run = 0; run < ranks.size(); ++run) {
    ++groups.first_run[ranks[run] + 1];
    groups.first_key[ranks[run] + 1] += runs[run + 1] - runs[run];
  }
  for (uint32_t r = 0; r < rank_count; ++r) {
    groups.first_run[r + 1] += groups.first_run[r];
    groups.first_key[r + 1] += groups.first_key[r];
  }
  groups.runs.resize(ranks.size());
  std::vector<uint32_t> filled(groups.first_run.begin(), groups.first_run.end() - 1);
  for (uint32_t run = 0; run < ranks.size(); ++run) groups.runs[filled[ranks[run]]++] = run;
  return groups;
}

// Ranks per task of the numbering; a rank holds a file's fragments.
constexpr size_t kRanksPerTask = 64;

// Nodes follow the natural order of identities: by path rank, then lines.
// Each rank's keys are put in order on their own, over the pool, so no sort
// of the whole table is left to finish after a stop; identities that repeat
// become one node.
graph::NodeTable node_table(std::span<const types::Fragment> fragments) {
  const std::vector<uint32_t> runs = path_runs(fragments);
  const RankGroups groups = rank_groups(runs, path_ranks(fragments, runs));
  const size_t rank_count = groups.first_key.size() - 1;
  std::vector<NodeKey> keys(fragments.size());
  std::vector<uint32_t> first_node(rank_count + 1, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rank_count, kRanksPerTask), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t rank = r.begin(); rank != r.end(); ++rank) {
      const auto first = keys.begin() + groups.first_key[rank];
      auto last = first;
      for (uint32_t g = groups.first_run[rank]; g < groups.first_run[rank + 1]; ++g)
        for (uint32_t i = runs[groups.runs[g]]; i < runs[groups.runs[g] + 1]; ++i)
          *last++ = {static_cast<uint32_t>(rank), fragments[i].id.start, fragments[i].id.end, i};
      if (!std::is_sorted(first, last)) std::sort(first, last);
      first_node[rank + 1] = static_cast<uint32_t>(
          std::unique(first, last, [](const NodeKey& a, const NodeKey& b) { return a.same_node(b); }) - first);
    }
  });
  for (size_t rank = 0; rank < rank_count; ++rank) first_node[rank + 1] += first_node[rank];
  graph::NodeTable nodes(first_node[rank_count]);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rank_count, kRanksPerTask), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t rank = r.begin(); rank != r.end(); ++rank)
      for (uint32_t n = first_node[rank], k = groups.first_key[rank]; n < first_node[rank + 1]; ++n, ++k)
        nodes[n] = fragments[keys[k].position].id;
  });
  return nodes;
}

// Quiet checks along the way: beside the builders the pool is busy, and a
// large table filled on one thread takes longer than the pause between polls.
graph::NodeIndex node_index_of(const graph::NodeTable& nodes, resource::RunBudget& budget) {
  budget.check();
  return graph::NodeIndex(nodes, [&budget] { budget.check(); });
}

// "builder semantic[3]: 0.4s, 1200 edges"
void trace_builder_run(const RegisteredBuilder& entry, size_t position, double seconds, size_t edges) {
  if (!env::tracing_builders()) return;
  std::string line = "builder " + std::string(entry.list_category) + "[" + std::to_string(position) + "]: ";
  char figures[64];
  std::snprintf(figures, sizeof figures, "%.1fs, %zu edges\n", seconds, edges);
  line += figures;
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Charges what the builder did not charge through its own polls.
void charge_remaining(resource::RunBudget& budget, uint64_t entries) {
  uint64_t charged = resource::edge_tally();
  if (entries <= charged) return;
  if (budget.charge_edge_contributions(entries - charged) > budget.limits().max_edge_contributions)
    budget.record_limit(resource::LimitReason::EdgeContributionLimit);
}

// Each identity the map names is looked up once, over the pool, not at every
// pair end; the edges come grouped by source, as damping reads them.
graph::BuilderEdges translate(EdgeMap map, const graph::NodeIndex& node_index) {
  std::span<const types::FragmentId> ids = map.identities();
  std::vector<uint32_t> node_of(ids.size(), EdgeMap::kNoNode);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, ids.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i)
      if (auto node = node_index.find(ids[i]); node != node_index.end()) node_of[i] = node->second;
  });
  return std::move(map).take_node_edges(node_of, node_index.size());
}

// A translated map's pairs into the run, which keeps its category and factor.
void take_pairs(graph::BuilderEdges& run, graph::BuilderEdges translated) {
  run.edges = std::move(translated.edges);
  run.blocks = std::move(translated.blocks);
}

// A builder's map, before its identities become node numbers.
EdgeMap build_job(const RegisteredBuilder& entry, size_t position, std::span<const types::Fragment> fragments,
                  Root root, const resource::BudgetHandle& budget, const base::FileRuns* file_runs = nullptr) {
  if (!budget->poll()) return {};
  if (budget->counters().edge_contributions > budget->limits().max_edge_contributions) return {};
  resource::BudgetScope installed(budget);
  base::FileRunsScope runs(file_runs);
  platform::Instant started = platform::now();
  // Isolated, so that a nested wait inside the builder runs only its own work
  // and no other job disturbs this thread's charge tally.
  EdgeMap map = tbb::this_task_arena::isolate([&] { return entry.builder->build(fragments, root); });
  charge_remaining(*budget, map.size());
  trace_builder_run(entry, position, platform::elapsed_ms(started) / 1000.0, map.size());
  return map;
}

// The builder jobs, taken in list order by the pool's threads and by the
// calling thread, which then waits for the rest polling the budget: waiting
// inside the pool it would run nothing of theirs (each job is isolated) and
// poll nothing until the last job ended. Its polls only note a stop; the
// jobs see it themselves.
class JobBoard {
 public:
  explicit JobBoard(size_t count) : count_(count) {}

  // Runs jobs until none is left to take.
  template <class Run>
  void take_jobs(const Run& run) {
    for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
      const DoneMark mark(*this);  // counted even when the job throws
      run(i);
    }
  }

  void wait_polling(resource::RunBudget& budget) {
    std::unique_lock lock(mutex_);
    while (!all_done_.wait_for(lock, kPollPeriod, [&] { return done_ == count_; })) {
      lock.unlock();
      budget.check();
      lock.lock();
    }
  }

 private:
  static constexpr std::chrono::milliseconds kPollPeriod{20};

  // A job that throws ends the board, as an error cancels a parallel loop:
  // the jobs nobody took yet count as done, and none is taken after it.
  struct DoneMark {
    JobBoard& board;
    explicit DoneMark(JobBoard& b) : board(b) {}
    ~DoneMark() {
      size_t ended = 1;
      if (std::uncaught_exceptions() > 0) ended += board.count_ - std::min(board.count_, board.next_.exchange(board.count_));
      std::lock_guard lock(board.mutex_);
      board.done_ += ended;
      if (board.done_ == board.count_) board.all_done_.notify_all();
    }
  };

  const size_t count_;
  std::atomic<size_t> next_ = 0;
  std::mutex mutex_;
  std::condition_variable all_done_;
  size_t done_ = 0;
};

}  // namespace

graph::BuilderEdges run_builder_job(const RegisteredBuilder& entry, size_t position,
                                    std::span<const types::Fragment> fragments, Root root,
                                    const graph::NodeIndex& node_index, const resource::BudgetHandle& budget) {
  return translate(build_job(entry, position, fragments, root, budget), node_index);
}

BuilderJobs run_builder_jobs(std::vector<RegisteredBuilder> run_list, std::span<const types::Fragment> fragments,
                             Root root, const resource::BudgetHandle& budget) {
  BuilderJobs jobs;
  jobs.runs.resize(run_list.size());
  for (size_t i = 0; i < run_list.size(); ++i) {
    BuilderRun& run = jobs.runs[i];
    run.edges.category = effective_category(run_list[i]);
    run.edges.factor = BuilderCategoryFactors::get().factor(run.edges.category);
    run.is_fallback = run_list[i].builder->is_fallback();
  }
  // The node numbers are one thread's work beside the builders: a map built
  // before they are ready waits for them, and every later one is translated
  // as soon as it is built.
  std::atomic<bool> numbered = false;
  std::vector<std::optional<EdgeMap>> waiting(run_list.size());
  // Pool threads read sources through the caller's reader, not their own.
  source::ReaderHandle reader = source::current_reader();
  auto file_runs = std::make_unique<const base::FileRuns>(fragments);
  base::SharedFileIndex file_index(fragments, root);  // every builder's file index
  tbb::this_task_arena::isolate([&] {
    tbb::task_group numbering;
    // Isolated, so that its sort's waits take no builder job on board.
    numbering.run([&] {
      tbb::this_task_arena::isolate([&] {
        jobs.nodes = node_table(fragments);
        jobs.node_index = node_index_of(jobs.nodes, *budget);
      });
      numbered.store(true, std::memory_order_release);
    });
    JobBoard board(run_list.size());
    auto run_job = [&](size_t i) {
      source::ReaderOverrideScope reading(reader);
      EdgeMap map = build_job(run_list[i], i, fragments, root, budget, file_runs.get());
      if (numbered.load(std::memory_order_acquire)) {
        // Quiet checks on both sides: the largest maps take tens of ms to
        // translate, so a map that ends past a stop is left out, as the maps
        // of the jobs a stop keeps from starting are.
        if (!budget->check()) return;
        take_pairs(jobs.runs[i].edges, translate(std::move(map), jobs.node_index));
        budget->check();
      } else {
        waiting[i] = std::move(map);
      }
    };
    tbb::task_group builders;
    const int helpers = std::max(0, tbb::this_task_arena::max_concurrency() - 1);
    for (int h = 0; h < helpers; ++h) builders.run([&] { board.take_jobs(run_job); });
    board.take_jobs(run_job);
    board.wait_polling(*budget);
    builders.wait();
    numbering.wait();
    tbb::parallel_for(size_t{0}, run_list.size(), [&](size_t i) {
      if (waiting[i] && budget->check())
        take_pairs(jobs.runs[i].edges, translate(std::move(*waiting[i]), jobs.node_index));
    });
  });
  // The shared tables, and the maps a stop left untranslated, took 10-15 ms
  // to free on this thread; no job reads them any longer.
  jobs.release = util::free_beside(file_index.withdraw(), std::move(file_runs), std::move(waiting));
  return jobs;
}

graph::EdgeBuildResult shape_edges(BuilderJobs jobs, std::span<const types::Fragment> fragments,
                                   const resource::BudgetHandle& budget) {
  // Looked at between the steps too, so that a stop while the last maps were
  // translated or the cap was closing up is recorded before the next step.
  budget->check();
  filter_fallback_edges(jobs.runs, jobs.nodes, fragments);
  std::vector<graph::BuilderEdges> builders;
  builders.reserve(jobs.runs.size());
  for (BuilderRun& run : jobs.runs) builders.push_back(std::move(run.edges));
  // Quiet checks: a stop ends damping at once, and a limit hit does not.
  auto keep_going = [&budget](const std::source_location& site) { return budget->check(site); };
  graph::DampedEdges damped =
      graph::damp_and_cap_edges(jobs.nodes, std::move(builders), resource::max_edges_per_node(), keep_going);
  budget->check();
  budget->set_final_edges(damped.edges.size());

  graph::EdgeBuildResult result;
  result.nodes = std::move(jobs.nodes);
  result.node_index = std::move(jobs.node_index);
  result.edges = std::move(damped.edges);
  result.stats = std::move(damped.stats);
  result.release = std::move(jobs.release);
  return result;
}

graph::EdgeBuildResult run_builders(std::vector<RegisteredBuilder> run_list, std::span<const types::Fragment> fragments,
                                    Root root, const resource::BudgetHandle& budget) {
  return shape_edges(run_builder_jobs(std::move(run_list), fragments, root, budget), fragments, budget);
}

std::vector<RegisteredBuilder> assemble_run_list(std::span<const RegistrationList> lists, bool skip_heavy) {
  std::vector<RegisteredBuilder> run_list;
  for (const RegistrationList& list : lists) {
    if (skip_heavy && std::ranges::find(kHeavyLists, list.category) != std::end(kHeavyLists)) continue;
    for (BuilderPtr& builder : enabled_builders(list.construct)) run_list.push_back({list.category, std::move(builder)});
  }
  return run_list;
}

graph::EdgeBuildResult build_all_edges(std::span<const types::Fragment> fragments, Root root, bool skip_heavy,
                                       const resource::BudgetHandle& budget) {
  return run_builders(assemble_run_list(registration_lists(), skip_heavy), fragments, root, budget);
}

}  // namespace tavolin::edges
