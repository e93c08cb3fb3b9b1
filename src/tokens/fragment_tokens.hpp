// A fragment's token cost as its readers see it. A run that stopped before
// its costs were counted leaves them for the first reader to count: its
// partial answer reads the costs of a few fragments, not of every one.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "tokens/tokens.hpp"
#include "types/fragment.hpp"

namespace tavolin::tokens {

// The mark of a cost left for its first reader; no text costs this much.
inline constexpr uint32_t kUncountedTokens = std::numeric_limits<uint32_t>::max();

// Counts a fragment left uncounted and keeps its cost in it.
uint32_t count_left_tokens(const types::Fragment& f);

// The fragment's token cost, counted on first ask when it was left uncounted.
// Safe from many threads at once: a count depends on the text alone, so two
// readers that count together keep the same value.
inline uint32_t tokens_of(const types::Fragment& f) {
  const uint32_t n = std::atomic_ref<uint32_t>(f.token_count).load(std::memory_order_relaxed);
  return n != kUncountedTokens ? n : count_left_tokens(f);
}

// A bound below the fragment's cost that never counts: an uncounted
// fragment costs at least the fixed overhead.
inline uint32_t tokens_at_least(const types::Fragment& f) {
  const uint32_t n = std::atomic_ref<uint32_t>(f.token_count).load(std::memory_order_relaxed);
  return n != kUncountedTokens ? n : kFragmentTokenOverhead;
}

// Leaves the cost of a fragment not yet counted to its first reader.
inline void leave_uncounted(types::Fragment& f) {
  if (f.token_count == 0) f.token_count = kUncountedTokens;
}

}  // namespace tavolin::tokens
