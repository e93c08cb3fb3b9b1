/*
 * Checks token costs that are counted on first request: a fragment is marked as uncounted, and the
 * first reader works out the cost and stores it in the fragment. A cost that was already there is
 * kept, and readers on several threads must agree.
 */
#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <string>
#include <vector>

#include "tokens/fragment_tokens.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::tokens {
namespace {

using types::Fragment;

Fragment with_text(const std::string& text, uint32_t count) {
  Fragment f;
  f.content = make_shared_text(text);
  f.token_count = count;
  return f;
}

TEST(FragmentTokens, CountsOnlyWhatWasLeftUncounted) {
  struct Row {
    const char* text;
    uint32_t count;
    bool leave;
    uint32_t expected;
  };
  const std::string sample = "def total(items):\n    return sum(items)\n";
  const uint32_t cost = tokens::fragment_token_cost(sample);
  const Row rows[] = {
      {sample.c_str(), 0, true, cost},  // left: counted on first ask
      {sample.c_str(), 7, true, 7},     // counted before: kept
      {sample.c_str(), 0, false, 0},    // a cost of 0 that nobody left stays 0
      {"", 0, true, tokens::kFragmentTokenOverhead},
  };
  for (const Row& row : rows) {
    Fragment f = with_text(row.text, row.count);
    if (row.leave) leave_uncounted(f);
    // The bound is asked before the exact count, while a marked fragment may still be uncounted,
    // and must not exceed the true cost.
    EXPECT_LE(tokens_at_least(f), row.expected) << row.text;
    EXPECT_EQ(tokens_of(f), row.expected) << row.text;
    // Asking has written the cost back into the field itself.
    EXPECT_EQ(f.token_count, row.expected) << row.text;
  }
}

// Readers on many threads at once, each fragment asked many times, get the
// costs counted up front.
TEST(FragmentTokens, ReadersOnManyThreadsAgree) {
  std::vector<Fragment> fragments;
  for (int i = 0; i < 64; ++i) {
    fragments.push_back(with_text("value_" + std::to_string(i) + " = compute(" + std::string(i, 'x') + ")\n", 0));
    leave_uncounted(fragments.back());
  }
  // Each of the 64 fragments is asked 16 times, at indices i, i + 64 and so on. Each call writes
  // its own slot, so the results need no lock.
  std::vector<uint32_t> seen(fragments.size() * 16);
  tbb::parallel_for(size_t{0}, seen.size(), [&](size_t i) { seen[i] = tokens_of(fragments[i % fragments.size()]); });
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], tokens::fragment_token_cost(fragments[i % fragments.size()].content_view())) << i;
}

}  // namespace
}  // namespace tavolin::tokens
