// What every discovery source shares: the interface a source is used
// through, the record of a discovered path with the source that found it,
// the read-only context of one request's discovery, and the path equality
// all of discovery compares with.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "resource/run_budget.hpp"
#include "source/content_cache.hpp"
#include "source/source_reader.hpp"
#include "token_corpus/corpus.hpp"

namespace tavolin::discovery {

// Paths that are equal component by component (repeated or trailing
// separators and non-leading "." do not count; case does).
class PathSet {
 public:
  // True when the path was not yet in the set.
  bool insert(std::string_view path);
  bool contains(std::string_view path) const;
  size_t size() const { return keys_.size(); }

 private:
  std::unordered_set<std::string> keys_;
};

// One discovered path and the name of the source that reported it first.
struct DiscoveredFile {
  std::string path;
  std::string_view source;
  bool operator==(const DiscoveredFile&) const = default;
};

// A source's paths in its own order, each paired with the crediting source.
struct TaggedPaths {
  std::vector<std::string> paths;
  std::vector<DiscoveredFile> files;
};

// The input of one discovery run, filled by the driver and then only read;
// the token corpus is built by the first source that asks for it.
class DiscoveryContext {
 public:
  std::string root;
  std::vector<std::string> changed;     // absolute, root-joined
  std::vector<std::string> candidates;  // absolute, in the universe walk's order
  std::string_view diff_text;           // the change set's patch, which outlives the run
  std::unordered_set<std::string> signal_identifiers;  // lower-cased, at least 3 bytes
  source::ContentCache content_cache;                // candidate texts, read as asked
  source::ReaderHandle reader;                         // the run's source reader, or none

  // The corpus of the candidates that are not changed files, its terms
  // lower-cased; the first call builds it and concurrent callers wait. Its
  // new records are stored while the sources read it.
  const token_corpus::TokenCorpus& corpus() const;

  // The writer of the corpus's new records, handed to the caller so that
  // they are stored behind the stages after discovery too; the context then
  // no longer waits for them.
  token_corpus::RecordWriter release_records();

  DiscoveryContext() = default;
  // Waits for the corpus's records to be stored; the documents are freed
  // over the pool, not one by one on the caller's thread.
  ~DiscoveryContext();

 private:
  mutable std::once_flag corpus_once_;
  mutable std::optional<token_corpus::CorpusBuild> corpus_;
};

// Runs job(d) for every document index below `count` in blocks over the
// pool, isolated, with the request's budget installed on each worker; a
// stopped run skips the blocks not yet begun. The walks over tens of
// thousands of documents held up discovery on one thread.
template <typename Job>
void for_each_document(size_t count, const Job& job) {
  constexpr size_t kDocumentsPerTask = 256;
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, kDocumentsPerTask), [&](const auto& range) {
      if (budget && !budget->check()) return;
      resource::BudgetScope installed(budget);
      for (size_t d = range.begin(); d != range.end(); ++d) job(d);
    });
  });
}

// A related-file source; stateless, so one value may serve several threads.
class DiscoverySource {
 public:
  virtual ~DiscoverySource() = default;
  // The source's related paths in its own order; never fails.
  virtual std::vector<std::string> discover(const DiscoveryContext& context) const = 0;
  virtual std::string_view name() const = 0;
  // discover's paths, each credited to this source.
  virtual TaggedPaths discover_tagged(const DiscoveryContext& context) const;
};

using SourcePtr = std::unique_ptr<DiscoverySource>;

}  // namespace tavolin::discovery
