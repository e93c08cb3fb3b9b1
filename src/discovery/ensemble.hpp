// The discovery ensemble: an ordered list of sources run in parallel on the
// pool, their answers merged into one list that names every path once,
// credited to the first source in list order that reported it. Paths the
// system withholds (secret by name, or excluded by git's or the project's
// ignore rules) leave the merged answer, as they leave the candidate list.
#pragma once

#include <cstdint>
#include <vector>

#include "discovery/context.hpp"

namespace tavolin::discovery {

class EnsembleDiscovery : public DiscoverySource {
 public:
  explicit EnsembleDiscovery(std::vector<SourcePtr> sources) : sources_(std::move(sources)) {}

  std::vector<std::string> discover(const DiscoveryContext& context) const override;
  std::string_view name() const override { return "ensemble"; }
  TaggedPaths discover_tagged(const DiscoveryContext& context) const override;

  const std::vector<SourcePtr>& sources() const { return sources_; }

 private:
  std::vector<SourcePtr> sources_;
};

// structural, test_pairing, lexical_bm25 (with `top_k`) and, when asked for,
// reverse_reference last.
EnsembleDiscovery ensemble_sources(uint64_t top_k, bool include_reverse_reference);

// Every source as one pool task (with the caller's budget and the context's
// reader installed), then the merge in source order; the same answer at any
// thread count.
TaggedPaths run_ensemble(const EnsembleDiscovery& ensemble, const DiscoveryContext& context);

}  // namespace tavolin::discovery
