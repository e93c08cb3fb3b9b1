/*
 * Turns text into token costs. A count comes from one shared encoder, built on first use from a
 * blob linked into the program; if that fails, a byte estimate stands in. The result is scaled by
 * the safety factor, and a fragment's cost then adds the fixed overhead. Numbers too large for 32
 * bits are clamped, not wrapped.
 */
#include "tokens/tokens.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <mutex>
#include <optional>

#include "env/env.hpp"
#include "tokens/bpe.hpp"
#include "types/fragment.hpp"

extern "C" const char tavolin_o200k_blob[];
extern "C" const char tavolin_o200k_blob_end[];

namespace tavolin::tokens {
namespace {

// Concurrent first callers wait for one build. A failed Result is kept as well, so it is not
// retried; an exception leaves the static unset and the next call builds again.
const Result<BpeEncoder, std::string>& encoder() {
  static const Result<BpeEncoder, std::string> built = BpeEncoder::from_blob(
      std::string_view(tavolin_o200k_blob, static_cast<size_t>(tavolin_o200k_blob_end - tavolin_o200k_blob)));
  return built;
}

uint32_t saturate(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

uint32_t count_or_byte_estimate(std::string_view text) {
  auto counted = count_tokens(text);
  if (counted.ok()) return counted.value();
  if (text.empty()) return 0;
  // Four bytes to a token, but at least 1 for non-empty text: 3 bytes give 1, 10 bytes give 2.
  return std::max<uint32_t>(saturate(text.size() / 4), 1);
}

}  // namespace

void prepare_in_background() {
  static std::once_flag once;
  // Both handlers swallow their exceptions, so the flag is set even when enqueue fails and no
  // later call tries again.
  std::call_once(once, [] {
    try {
      tbb::this_task_arena::enqueue([] {
        try {
          (void)encoder();
        } catch (...) {
          // Out of memory: the tables stay unbuilt and the first count meets the failure itself.
        }
      });
    } catch (...) {
      // Without room for the task, the first count builds the tables.
    }
  });
}

Result<uint32_t, std::string> count_tokens(std::string_view text) {
  const auto& enc = encoder();
  if (!enc.ok()) return make_err("failed to load o200k_base BPE tables: " + enc.error());
  return saturate(enc.value().count(text));
}

double safety_factor() {
  static const double factor = [] {
    const double f = env::read_f64("TAVOLIN_TOKEN_SAFETY_FACTOR", kDefaultSafetyFactor);
    // Written this way round, the test also turns NaN into 1.0.
    return f >= 1.0 ? f : 1.0;
  }();
  return factor;
}

uint32_t scaled_count(uint32_t n, double factor) {
  if (factor == 1.0) return n;
  double scaled = std::ceil(factor * static_cast<double>(n));
  // The bound is checked before the cast, because converting an out-of-range double is undefined.
  // With n = 101 and factor 1.1, 111.1 becomes 112.
  return scaled >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(scaled);
}

uint32_t text_token_cost(std::string_view text) {
  return scaled_count(count_or_byte_estimate(text), safety_factor());
}

uint32_t fragment_token_cost(std::string_view text) {
  // The sum is taken in 64 bits so that it cannot wrap before clamping. The overhead is not
  // scaled: 10 tokens at factor 1.5 cost 15 + 40 = 55.
  return saturate(uint64_t{kFragmentTokenOverhead} + text_token_cost(text));
}

void fill_token_counts(std::span<types::Fragment> fragments) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, fragments.size()), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      types::Fragment& f = fragments[i];
      // Each index belongs to one task, so no lock is needed. Even empty content costs 40, so a
      // counted fragment never looks uncounted.
      if (f.token_count == 0) f.token_count = fragment_token_cost(f.content_view());
    }
  });
}

}  // namespace tavolin::tokens
