#include "discovery/structural.hpp"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "edges/registry.hpp"
#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "source/read_text.hpp"
#include "util/shared_text.hpp"

namespace tavolin::discovery {
namespace {

// The one text a stopped run answers.
SharedText stopped_text() {
  static const SharedText empty = make_shared_text("");
  return empty;
}

// The content cache polled the run as it answered, so a stop is recorded.
bool run_stopped() {
  const resource::BudgetHandle& budget = resource::current_budget_ref();
  return budget && budget->stopped();
}

// The context's content cache as the builders' one. Once the run stops it
// answers an empty text for every file it has not read: a builder reads a
// file itself when the cache has none, one file after another past the stop.
class ContextContentCache : public edges::ContentCache {
 public:
  explicit ContextContentCache(const source::ContentCache& texts) : texts_(texts) {}

  SharedText text(std::string_view path) override {
    if (SharedText kept = texts_.text(std::string(path))) return kept;
    return run_stopped() ? stopped_text() : nullptr;
  }
  void read_ahead(std::span<const std::string> paths) override {
    texts_.read_ahead(std::vector<std::string>(paths.begin(), paths.end()));
  }

 private:
  const source::ContentCache& texts_;
};

std::vector<edges::CandidateEntry> entries_of(const std::vector<std::string>& paths) {
  std::vector<edges::CandidateEntry> entries;
  entries.reserve(paths.size());
  for (const std::string& path : paths) entries.push_back({path});
  return entries;
}

edges::BuilderList all_enabled_builders() {
  edges::BuilderList builders;
  for (const edges::RegistrationList& list : edges::registration_lists()) {
    for (edges::BuilderPtr& builder : edges::enabled_builders(list.construct)) builders.push_back(std::move(builder));
  }
  return builders;
}

// Every builder's answer, the builders run side by side on the pool: one
// after another, the small ones' walks over every candidate queued behind
// the largest. A stopped run skips the builders not yet begun.
std::vector<std::vector<edges::CandidateEntry>> builder_answers(const DiscoveryContext& context) {
  const std::vector<edges::CandidateEntry> changed = entries_of(context.changed);
  const std::vector<edges::CandidateEntry> candidates = entries_of(context.candidates);
  const edges::BuilderList builders = all_enabled_builders();
  ContextContentCache cache(context.content_cache);
  std::vector<std::vector<edges::CandidateEntry>> answers(builders.size());
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, builders.size(), [&](size_t i) {
      resource::BudgetScope installed(budget);
      if (!resource::check_every(0, 1)) return;
      answers[i] = source::propagate_reader_job(
          context.reader, [&] { return builders[i]->discover(changed, candidates, context.root, cache); });
    });
  });
  return answers;
}

// Paths and their comparison keys, in the same order.
struct KeyedPaths {
  std::vector<std::string> paths;
  std::vector<std::string> keys;
};

// Every answer's keys, made over the pool: thousands of them, each a walk
// over a path's components, made one by one held up the source's end.
std::vector<std::vector<std::string>> answer_keys(const std::vector<std::vector<edges::CandidateEntry>>& answers) {
  std::vector<std::vector<std::string>> keys(answers.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, answers.size(), [&](size_t a) {
      keys[a].resize(answers[a].size());
      tbb::parallel_for(size_t{0}, answers[a].size(),
                        [&](size_t i) { keys[a][i] = pathutil::comparison_key(answers[a][i].path); });
    });
  });
  return keys;
}

// The builders' answers in their run order, first naming kept, sorted by
// path, changed files out.
KeyedPaths builder_paths(const DiscoveryContext& context) {
  std::vector<std::vector<edges::CandidateEntry>> answers = builder_answers(context);
  const std::vector<std::vector<std::string>> keys = answer_keys(answers);
  std::unordered_set<std::string_view> seen;
  KeyedPaths named;
  for (size_t a = 0; a < answers.size(); ++a) {
    for (size_t i = 0; i < answers[a].size(); ++i) {
      if (!seen.insert(keys[a][i]).second) continue;
      named.paths.push_back(std::move(answers[a][i].path));
      named.keys.push_back(keys[a][i]);
    }
  }
  // No two found paths are equal component by component, so an unstable
  // sort orders them as a stable one would; thousands of them, each
  // comparison a walk over components, held up the source on one thread.
  std::vector<uint32_t> order(named.paths.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return pathutil::component_order_less(named.paths[a], named.paths[b]);
    });
  });
  std::unordered_set<std::string> changed;
  for (const std::string& path : context.changed) changed.insert(pathutil::comparison_key(path));
  KeyedPaths found;
  for (const uint32_t i : order) {
    if (changed.contains(named.keys[i])) continue;
    found.paths.push_back(std::move(named.paths[i]));
    found.keys.push_back(std::move(named.keys[i]));
  }
  return found;
}

// The signal identifiers in byte order, numbered so that a document's hits
// are small numbers and their counts a plain vector.
struct NumberedIdentifiers {
  std::vector<std::string_view> sorted;
  std::unordered_map<std::string_view, uint32_t> number_of;

  explicit NumberedIdentifiers(const std::unordered_set<std::string>& identifiers)
      : sorted(identifiers.begin(), identifiers.end()) {
    std::ranges::sort(sorted);
    for (uint32_t n = 0; n < sorted.size(); ++n) number_of.emplace(sorted[n], n);
  }
};

// The numbers of the signal identifiers the document holds; whichever side
// is smaller is walked, the other answers by hash lookup.
std::vector<uint32_t> signal_hits(const token_corpus::TermTable& terms, const NumberedIdentifiers& identifiers) {
  std::vector<uint32_t> hits;
  if (terms.size() < identifiers.sorted.size()) {
    for (const auto& [term, count] : terms) {
      const auto found = identifiers.number_of.find(term);
      if (found != identifiers.number_of.end()) hits.push_back(found->second);
    }
  } else {
    for (uint32_t n = 0; n < identifiers.sorted.size(); ++n) {
      if (terms.contains(identifiers.sorted[n])) hits.push_back(n);
    }
  }
  return hits;
}

// Every document's hits, and how many documents hold each identifier,
// counted per worker on the pool.
struct SignalHits {
  std::vector<std::vector<uint32_t>> of_document;
  std::vector<size_t> documents_with;
};

SignalHits signal_hits_of(const token_corpus::TokenCorpus& corpus, const NumberedIdentifiers& identifiers) {
  const size_t count = identifiers.sorted.size();
  tbb::enumerable_thread_specific<std::vector<size_t>> shares([&] { return std::vector<size_t>(count); });
  SignalHits hits{std::vector<std::vector<uint32_t>>(corpus.size()), std::vector<size_t>(count)};
  for_each_document(corpus.size(), [&](size_t d) {
    hits.of_document[d] = signal_hits(corpus[d].terms, identifiers);
    std::vector<size_t>& share = shares.local();
    for (const uint32_t n : hits.of_document[d]) ++share[n];
  });
  for (const std::vector<size_t>& share : shares) {
    for (size_t n = 0; n < count; ++n) hits.documents_with[n] += share[n];
  }
  return hits;
}

// The files of the identifiers found in at most kSignalDocumentLimit
// documents; identifiers are visited in byte order so the list is stable.
// The documents are walked on the pool; the request's thread files only the
// hits of those rare identifiers: a map of every hit of every identifier,
// built there, held up a stop by tens of milliseconds.
std::vector<std::string> signal_paths(const DiscoveryContext& context) {
  const token_corpus::TokenCorpus& corpus = context.corpus();
  const NumberedIdentifiers identifiers(context.signal_identifiers);
  const SignalHits hits = signal_hits_of(corpus, identifiers);
  if (!resource::check_every(0, 1)) return {};
  std::vector<std::vector<size_t>> files_of(identifiers.sorted.size());
  for (size_t d = 0; d < corpus.size(); ++d) {
    for (const uint32_t n : hits.of_document[d]) {
      if (hits.documents_with[n] <= kSignalDocumentLimit) files_of[n].push_back(d);
    }
  }
  PathSet taken;
  std::vector<std::string> signal;
  for (const std::vector<size_t>& files : files_of) {
    for (const size_t d : files) {
      if (taken.insert(corpus[d].path)) signal.push_back(corpus[d].path);
    }
  }
  return signal;
}

}  // namespace

// The builders and the signal's corpus walk go side by side; only the merge
// orders them.
std::vector<std::string> structural_discover(const DiscoveryContext& context) {
  KeyedPaths found;
  std::vector<std::string> signal;
  const resource::BudgetHandle budget = resource::current_budget();
  auto on_worker = [&](auto part) {
    resource::BudgetScope installed(budget);
    return source::propagate_reader_job(context.reader, [&] { return part(context); });
  };
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { found = on_worker(builder_paths); }, [&] { signal = on_worker(signal_paths); });
  });
  std::unordered_set<std::string> listed(std::make_move_iterator(found.keys.begin()),
                                         std::make_move_iterator(found.keys.end()));
  for (std::string& path : signal) {
    if (listed.insert(pathutil::comparison_key(path)).second) found.paths.push_back(std::move(path));
  }
  return std::move(found.paths);
}

}  // namespace tavolin::discovery
