#include "impact/test_text_index.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <limits>
#include <span>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace tavolin::impact {
namespace {

// Hashed three-byte runs: a shared bucket only costs a needless text search.
// The table has about a bucket per four bytes of the tests' text (distinct
// runs are far fewer than bytes), so a repository with few tests pays for
// few buckets.
constexpr unsigned kMinBucketBits = 10;
constexpr unsigned kMaxBucketBits = 20;

unsigned bucket_bits(const std::vector<const types::Fragment*>& tests) {
  size_t bytes = 0;
  for (const types::Fragment* test : tests) bytes += test->content_view().size();
  return std::clamp<unsigned>(std::bit_width(bytes / 4), kMinBucketBits, kMaxBucketBits);
}

uint32_t bucket_at(std::string_view text, size_t i, unsigned bits) {
  uint32_t run = static_cast<uint8_t>(text[i]) | static_cast<uint8_t>(text[i + 1]) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(text[i + 2])) << 16;
  return (run * 2654435761u) >> (32 - bits);
}

// Bucket ranges laid out side by side, each by one task.
constexpr uint32_t kBucketRanges = 32;

// The distinct buckets of a text, grouped by bucket range (any order within
// a range), with where each range starts. A per-thread bit per bucket drops
// repeated runs; it is cleared again on the way out.
struct TestBuckets {
  std::vector<uint32_t> buckets;
  std::array<uint32_t, kBucketRanges + 1> range_starts{};

  TestBuckets() = default;
  TestBuckets(std::string_view text, unsigned bits) {
    thread_local std::vector<uint64_t> seen((uint32_t{1} << kMaxBucketBits) / 64, 0);
    const uint32_t range_width = (uint32_t{1} << bits) / kBucketRanges;
    std::vector<uint32_t> distinct;
    for (size_t i = 0; i + 2 < text.size(); ++i) {
      uint32_t bucket = bucket_at(text, i, bits);
      uint64_t bit = uint64_t{1} << (bucket % 64);
      if (seen[bucket / 64] & bit) continue;
      seen[bucket / 64] |= bit;
      distinct.push_back(bucket);
    }
    for (uint32_t bucket : distinct) seen[bucket / 64] = 0;
    for (uint32_t bucket : distinct) ++range_starts[bucket / range_width + 1];
    for (uint32_t range = 0; range < kBucketRanges; ++range) range_starts[range + 1] += range_starts[range];
    std::array<uint32_t, kBucketRanges> next;
    std::copy(range_starts.begin(), range_starts.end() - 1, next.begin());
    buckets.resize(distinct.size());
    for (uint32_t bucket : distinct) buckets[next[bucket / range_width]++] = bucket;
  }

  std::span<const uint32_t> in_range(uint32_t range) const {
    return std::span<const uint32_t>(buckets).subspan(range_starts[range], range_starts[range + 1] - range_starts[range]);
  }
};

}  // namespace

// Each test's buckets are found on the pool; the postings are then laid out
// in test order, so every bucket lists its tests ascending. Bucket ranges are
// counted and filled on the pool, each range by one task. Every task looks at
// the budget first; a stop empties what was laid out.
TestTextIndex::TestTextIndex(const std::vector<const types::Fragment*>& tests, const resource::BudgetHandle& budget)
    : bits_(bucket_bits(tests)), offsets_((size_t{1} << bits_) + 1, 0), indexed_(tests.size()) {
  const uint32_t buckets_in_table = uint32_t{1} << bits_;
  const uint32_t range_width = buckets_in_table / kBucketRanges;
  // A run stopped before the build gets the empty index a stopped build leaves.
  if (budget && !budget->check()) return;
  std::atomic<bool> stopped{false};
  auto go_on = [&] {
    if (stopped.load(std::memory_order_relaxed)) return false;
    if (budget && !budget->check()) stopped.store(true, std::memory_order_relaxed);
    return !stopped.load(std::memory_order_relaxed);
  };
  std::vector<TestBuckets> buckets(tests.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, tests.size(), [&](size_t i) {
      if (go_on()) buckets[i] = TestBuckets(tests[i]->content_view(), bits_);
    });
    tbb::parallel_for(uint32_t{0}, kBucketRanges, [&](uint32_t range) {
      if (!go_on()) return;
      for (const TestBuckets& test : buckets)
        for (uint32_t bucket : test.in_range(range)) ++offsets_[bucket + 1];
    });
  });
  for (uint32_t b = 0; b < buckets_in_table && !stopped; ++b) offsets_[b + 1] += offsets_[b];
  if (!stopped) postings_.resize(offsets_[buckets_in_table]);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(uint32_t{0}, kBucketRanges, [&](uint32_t range) {
      if (!go_on()) return;
      const uint32_t first = range * range_width;
      std::vector<uint32_t> next(offsets_.begin() + first, offsets_.begin() + first + range_width);
      for (uint32_t i = 0; i < buckets.size(); ++i)
        for (uint32_t bucket : buckets[i].in_range(range)) postings_[next[bucket - first]++] = i;
    });
  });
  if (!stopped) return;
  std::fill(offsets_.begin(), offsets_.end(), 0);
  postings_.clear();
}

std::span<const uint32_t> TestTextIndex::candidates(std::string_view name) const {
  uint32_t best = 0;
  uint32_t fewest = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i + 2 < name.size(); ++i) {
    uint32_t bucket = bucket_at(name, i, bits_);
    uint32_t count = offsets_[bucket + 1] - offsets_[bucket];
    if (count < fewest) fewest = count, best = bucket;
  }
  if (fewest == std::numeric_limits<uint32_t>::max()) return {};
  return std::span<const uint32_t>(postings_).subspan(offsets_[best], fewest);
}

}  // namespace tavolin::impact
