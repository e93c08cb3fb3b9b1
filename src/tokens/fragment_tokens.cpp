/*
 * Slow path of tokens_of, computing and storing a missing cost.
 */
#include "tokens/fragment_tokens.hpp"

namespace tavolin::tokens {

uint32_t count_left_tokens(const types::Fragment& f) {
  const uint32_t n = fragment_token_cost(f.content_view());
  // Relaxed order suffices because the number publishes no other data.
  std::atomic_ref<uint32_t>(f.token_count).store(n, std::memory_order_relaxed);
  return n;
}

}  // namespace tavolin::tokens
