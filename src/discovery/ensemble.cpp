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
#include "git/repo_paths.hpp"
#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/secret_paths.hpp"
#include "source/read_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::discovery {
namespace {

struct SourceAnswer {
  std::string_view name;
  std::vector<std::string> paths;
  std::vector<std::string> keys;  // the paths' comparison keys
};

// Made over the pool: thousands of keys, each a walk over a path's
// components, made one by one held up the ensemble's end.
std::vector<std::string> comparison_keys(const std::vector<std::string>& paths) {
  std::vector<std::string> keys(paths.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, paths.size(), [&](size_t i) { keys[i] = pathutil::comparison_key(paths[i]); });
  });
  return keys;
}

std::vector<SourceAnswer> run_sources(const std::vector<SourcePtr>& sources, const DiscoveryContext& context) {
  std::vector<SourceAnswer> answers(sources.size());
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, sources.size(), [&](size_t i) {
      resource::BudgetScope installed(budget);
      answers[i].paths = source::propagate_reader_job(context.reader, [&] { return sources[i]->discover(context); });
      answers[i].name = sources[i]->name();
      answers[i].keys = comparison_keys(answers[i].paths);
    });
  });
  return answers;
}

// The merged paths and their keys, which point into the answers.
struct Merged {
  TaggedPaths tagged;
  std::vector<std::string_view> keys;
};

Merged merge(std::vector<SourceAnswer>& answers) {
  std::unordered_set<std::string_view> seen;
  Merged merged;
  for (SourceAnswer& answer : answers) {
    for (size_t i = 0; i < answer.paths.size(); ++i) {
      if (!seen.insert(answer.keys[i]).second) continue;
      merged.keys.push_back(answer.keys[i]);
      merged.tagged.files.push_back({answer.paths[i], answer.name});
      merged.tagged.paths.push_back(std::move(answer.paths[i]));
    }
  }
  return merged;
}

using MergedIndex = std::unordered_map<std::string_view, std::vector<size_t>>;

// Marks the merged paths that `merged_of` numbers under any of `names`.
void mark_listed(const std::vector<std::string>& names, const MergedIndex& merged_of,
                 std::vector<std::atomic<char>>& found) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, names.size(), 256), [&](const auto& range) {
      for (size_t c = range.begin(); c != range.end(); ++c) {
        const auto hit = merged_of.find(names[c]);
        if (hit == merged_of.end()) continue;
        for (size_t i : hit->second) found[i].store(1, std::memory_order_relaxed);
      }
    });
  });
}

// Which merged paths are candidates too. Nearly every merged path is a
// candidate spelled as it was listed, found by its own text; only the rest
// are looked for by key, the candidates' keys then made on the pool: tens of
// thousands of them, each a walk over a path's components, held up the
// ensemble's end.
std::vector<char> listed_flags(const Merged& merged, const std::vector<std::string>& candidates) {
  const std::vector<std::string>& paths = merged.tagged.paths;
  std::vector<std::atomic<char>> found(paths.size());
  MergedIndex by_text;
  for (size_t i = 0; i < paths.size(); ++i) by_text[paths[i]].push_back(i);
  mark_listed(candidates, by_text, found);
  MergedIndex by_key;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!found[i].load(std::memory_order_relaxed)) by_key[merged.keys[i]].push_back(i);
  }
  if (!by_key.empty()) {
    const std::vector<std::string> candidate_keys = comparison_keys(candidates);
    mark_listed(candidate_keys, by_key, found);
  }
  std::vector<char> listed(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) listed[i] = found[i].load(std::memory_order_relaxed);
  return listed;
}

// The candidates passed the withholding rules when they were listed; every
// other path is judged here as they were, with one question to git for all.
TaggedPaths without_withheld(Merged merged, const DiscoveryContext& context) {
  const std::vector<char> listed = listed_flags(merged, context.candidates);
  TaggedPaths& tagged = merged.tagged;
  std::vector<std::optional<std::string>> relative(tagged.paths.size());
  std::vector<std::string> asked;
  for (size_t i = 0; i < tagged.paths.size(); ++i) {
    if (listed[i]) continue;
    if (std::optional<std::string> below = git::relative_under(tagged.paths[i], context.root)) {
      relative[i] = util::lossy_utf8(*below);
      asked.push_back(*relative[i]);
    }
  }
  std::unordered_set<std::string> withheld;
  if (!asked.empty()) {
    std::unordered_set<std::string> ignored;
    for (const auto& [path, git_rule] : sanitize::ignored_with_link_targets(context.root, asked)) ignored.insert(path);
    for (std::string& path : sanitize::withheld_paths(context.root, asked, ignored)) withheld.insert(std::move(path));
  }
  TaggedPaths kept;
  for (size_t i = 0; i < tagged.paths.size(); ++i) {
    const std::string& path = tagged.paths[i];
    const bool dropped = relative[i] ? withheld.count(*relative[i]) > 0 : !listed[i] && sanitize::is_secret_path(path);
    if (dropped) continue;
    kept.paths.push_back(std::move(tagged.paths[i]));
    kept.files.push_back(std::move(tagged.files[i]));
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
  return without_withheld(merge(answers), context);
}

}  // namespace tavolin::discovery
