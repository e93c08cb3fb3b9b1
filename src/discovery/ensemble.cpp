#include "discovery/ensemble.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "discovery/lexical_bm25.hpp"
#include "discovery/reverse_reference.hpp"
#include "discovery/structural.hpp"
#include "discovery/test_pairing.hpp"
#include "git/ignore.hpp"
#include "git/repo_paths.hpp"
#include "graph/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/secret_paths.hpp"
#include "source/read_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::discovery {
namespace {

struct SourceAnswer {
  std::string_view name;
  std::vector<std::string> paths;
};

std::vector<SourceAnswer> run_sources(const std::vector<SourcePtr>& sources, const DiscoveryContext& context) {
  std::vector<SourceAnswer> answers(sources.size());
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, sources.size(), [&](size_t i) {
      resource::BudgetScope installed(budget);
      answers[i].paths = source::propagate_reader_job(context.reader, [&] { return sources[i]->discover(context); });
      answers[i].name = sources[i]->name();
    });
  });
  return answers;
}

TaggedPaths merge(std::vector<SourceAnswer> answers) {
  PathSet seen;
  TaggedPaths merged;
  for (SourceAnswer& answer : answers) {
    for (std::string& path : answer.paths) {
      if (!seen.insert(path)) continue;
      merged.files.push_back({path, answer.name});
      merged.paths.push_back(std::move(path));
    }
  }
  return merged;
}

// Which merged paths are candidates too. The candidates' keys are made on
// the pool and only looked up: a set of all of them, tens of thousands of
// keys, held up the ensemble's end on one thread.
std::vector<char> listed_flags(const std::vector<std::string>& paths, const std::vector<std::string>& candidates) {
  std::unordered_map<std::string, std::vector<size_t>> merged_of;
  for (size_t i = 0; i < paths.size(); ++i) merged_of[pathutil::comparison_key(paths[i])].push_back(i);
  std::vector<std::atomic<char>> found(paths.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, candidates.size(), 256), [&](const auto& range) {
      for (size_t c = range.begin(); c != range.end(); ++c) {
        const auto hit = merged_of.find(pathutil::comparison_key(candidates[c]));
        if (hit == merged_of.end()) continue;
        for (size_t i : hit->second) found[i].store(1, std::memory_order_relaxed);
      }
    });
  });
  std::vector<char> listed(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) listed[i] = found[i].load(std::memory_order_relaxed);
  return listed;
}

// The candidates passed the withholding rules when they were listed; every
// other path is judged here as they were, with one question to git for all.
TaggedPaths without_withheld(TaggedPaths merged, const DiscoveryContext& context) {
  const std::vector<char> listed = listed_flags(merged.paths, context.candidates);
  std::vector<std::optional<std::string>> relative(merged.paths.size());
  std::vector<std::string> asked;
  for (size_t i = 0; i < merged.paths.size(); ++i) {
    if (listed[i]) continue;
    if (std::optional<std::string> below = git::relative_under(merged.paths[i], context.root)) {
      relative[i] = util::lossy_utf8(*below);
      asked.push_back(*relative[i]);
    }
  }
  std::unordered_set<std::string> withheld;
  if (!asked.empty()) {
    std::unordered_set<std::string> ignored;
    const std::vector<std::string> judged = sanitize::with_link_targets(context.root, asked);
    for (const auto& [path, git_rule] : git::check_ignored(context.root, judged, true)) ignored.insert(path);
    for (std::string& path : sanitize::withheld_paths(context.root, asked, ignored)) withheld.insert(std::move(path));
  }
  TaggedPaths kept;
  for (size_t i = 0; i < merged.paths.size(); ++i) {
    const std::string& path = merged.paths[i];
    const bool dropped = relative[i] ? withheld.count(*relative[i]) > 0 : !listed[i] && sanitize::is_secret_path(path);
    if (dropped) continue;
    kept.paths.push_back(std::move(merged.paths[i]));
    kept.files.push_back(std::move(merged.files[i]));
  }
  return kept;
}

}  // namespace

std::vector<std::string> EnsembleDiscovery::discover(const DiscoveryContext& context) const {
  return run_ensemble(*this, context).paths;
}

TaggedPaths EnsembleDiscovery::discover_tagged(const DiscoveryContext& context) const {
  return run_ensemble(*this, context);
}

EnsembleDiscovery ensemble_sources(uint64_t top_k, bool include_reverse_reference) {
  std::vector<SourcePtr> sources;
  sources.push_back(std::make_unique<StructuralDiscovery>());
  sources.push_back(std::make_unique<TestPairingDiscovery>());
  sources.push_back(std::make_unique<LexicalBm25Discovery>(top_k));
  if (include_reverse_reference) sources.push_back(std::make_unique<ReverseReferenceDiscovery>());
  return EnsembleDiscovery(std::move(sources));
}

// A stopped run parses none of the paths, so they are not merged and judged:
// the judging, a question to git among it, only held up the stop.
TaggedPaths run_ensemble(const EnsembleDiscovery& ensemble, const DiscoveryContext& context) {
  std::vector<SourceAnswer> answers = run_sources(ensemble.sources(), context);
  if (!resource::check_every(0, 1)) return {};
  return without_withheld(merge(std::move(answers)), context);
}

}  // namespace tavolin::discovery
