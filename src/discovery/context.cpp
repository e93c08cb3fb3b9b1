/*
 * Builds the token corpus on first demand, shares it with every later caller, and tears it down
 * together with its record writer when the context ends.
 */
#include "discovery/context.hpp"

#include "edges/pool_release.hpp"
#include "pathutil/pathutil.hpp"

namespace tavolin::discovery {

bool PathSet::insert(std::string_view path) { return keys_.insert(pathutil::comparison_key(path)).second; }

bool PathSet::contains(std::string_view path) const { return keys_.count(pathutil::comparison_key(path)) > 0; }

const token_corpus::TokenCorpus& DiscoveryContext::corpus() const {
  // If the build throws, call_once leaves the flag unset, so the next caller tries again.
  std::call_once(corpus_once_, [this] {
    token_corpus::CorpusInputs inputs{root, changed, candidates, &content_cache, reader};
    inputs.folded_terms = true;
    corpus_ = token_corpus::build_corpus_writing_behind(inputs);
  });
  return corpus_->corpus;
}

// Reads corpus_ outside the once flag, so it must not overlap a first call to corpus().
token_corpus::RecordWriter DiscoveryContext::release_records() {
  return corpus_ ? std::move(corpus_->records) : token_corpus::RecordWriter();
}

DiscoveryContext::~DiscoveryContext() {
  if (!corpus_) return;
  edges::release_over_pool(corpus_->corpus);
  corpus_->records.join();
}

TaggedPaths DiscoverySource::discover_tagged(const DiscoveryContext& context) const {
  TaggedPaths tagged;
  tagged.paths = discover(context);
  tagged.files.reserve(tagged.paths.size());
  // The name is kept as a view, so its text must outlive the result.
  for (const std::string& path : tagged.paths) tagged.files.push_back({path, name()});
  return tagged;
}

}  // namespace tavolin::discovery
