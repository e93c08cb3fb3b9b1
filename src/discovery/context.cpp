#include "discovery/context.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

#include "edges/pool_release.hpp"
#include "graph/pathutil.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::discovery {
namespace {

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }
bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// An upper-case ASCII letter or any non-ASCII byte.
bool may_change_case(std::string_view term) {
  return std::any_of(term.begin(), term.end(), [](char c) { return is_upper_ascii(c) || is_non_ascii(c); });
}

// The corpus keeps terms as written; discovery compares them lower-cased,
// so the spellings of one word count together. Entries move over whole.
void fold_case(token_corpus::CorpusDoc& doc) {
  if (std::none_of(doc.terms.begin(), doc.terms.end(), [](const auto& entry) { return may_change_case(entry.first); }))
    return;
  token_corpus::TermCounts folded;
  folded.reserve(doc.terms.size());
  while (!doc.terms.empty()) {
    auto entry = doc.terms.extract(doc.terms.begin());
    if (may_change_case(entry.key())) entry.key() = util::unicode_lower(entry.key());
    auto placed = folded.insert(std::move(entry));
    if (!placed.inserted) placed.position->second += placed.node.mapped();
  }
  doc.terms = std::move(folded);
}

constexpr size_t kDocsPerTask = 64;

}  // namespace

bool PathSet::insert(std::string_view path) { return keys_.insert(pathutil::comparison_key(path)).second; }

bool PathSet::contains(std::string_view path) const { return keys_.count(pathutil::comparison_key(path)) > 0; }

const token_corpus::TokenCorpus& DiscoveryContext::corpus() const {
  std::call_once(corpus_once_, [this] {
    token_corpus::CorpusInputs inputs{root, changed, candidates, &content_cache, reader};
    corpus_ = token_corpus::build_corpus(inputs);
    // Each document folds on its own; tens of thousands of them on one thread held up discovery.
    token_corpus::TokenCorpus& docs = *corpus_;
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, docs.size(), kDocsPerTask), [&](const auto& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) fold_case(docs[i]);
      });
    });
  });
  return *corpus_;
}

DiscoveryContext::~DiscoveryContext() {
  if (corpus_) edges::release_over_pool(*corpus_);
}

TaggedPaths DiscoverySource::discover_tagged(const DiscoveryContext& context) const {
  TaggedPaths tagged;
  tagged.paths = discover(context);
  tagged.files.reserve(tagged.paths.size());
  for (const std::string& path : tagged.paths) tagged.files.push_back({path, name()});
  return tagged;
}

}  // namespace tavolin::discovery
