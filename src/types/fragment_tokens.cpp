/*
 * Counts one fragment's token cost late and keeps it in the fragment.
 */
#include "types/fragment_tokens.hpp"

#include "tokens/tokens.hpp"

namespace tavolin::types {

uint32_t count_left_tokens(const Fragment& f) {
  const uint32_t n = tokens::fragment_token_cost(f.content_view());
  // Racing threads store the same number, so relaxed order suffices.
  std::atomic_ref<uint32_t>(f.token_count).store(n, std::memory_order_relaxed);
  return n;
}

}  // namespace tavolin::types
