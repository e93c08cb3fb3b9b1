// Lexical BM25 discovery: the candidate files whose vocabulary is closest to
// the diff's, the distinct identifiers of the diff text taken as one query
// over the whole-file documents of the token corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/context.hpp"

namespace tavolin::discovery {

// At most `top_k` paths, best first; equal scores keep corpus order.
std::vector<std::string> lexical_bm25_discover(const DiscoveryContext& context, uint64_t top_k);

class LexicalBm25Discovery : public DiscoverySource {
 public:
  explicit LexicalBm25Discovery(uint64_t top_k) : top_k_(top_k) {}
  std::vector<std::string> discover(const DiscoveryContext& context) const override {
    return lexical_bm25_discover(context, top_k_);
  }
  std::string_view name() const override { return "lexical_bm25"; }
  uint64_t top_k() const { return top_k_; }

 private:
  uint64_t top_k_;
};

}  // namespace tavolin::discovery
