#include "impact/test_text_index.hpp"

#include <algorithm>
#include <limits>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace tavolin::impact {
namespace {

// Hashed three-byte runs: a shared bucket only costs a needless text search.
constexpr unsigned kBucketBits = 20;
constexpr uint32_t kBuckets = 1u << kBucketBits;

uint32_t bucket_at(std::string_view text, size_t i) {
  uint32_t run = static_cast<uint8_t>(text[i]) | static_cast<uint8_t>(text[i + 1]) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(text[i + 2])) << 16;
  return (run * 2654435761u) >> (32 - kBucketBits);
}

// The distinct buckets of a text, ascending. A per-thread bit per bucket
// drops repeated runs before the sort; it is cleared again on the way out.
std::vector<uint32_t> distinct_buckets(std::string_view text) {
  thread_local std::vector<uint64_t> seen(kBuckets / 64, 0);
  std::vector<uint32_t> buckets;
  if (text.size() < 3) return buckets;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    uint32_t bucket = bucket_at(text, i);
    uint64_t bit = uint64_t{1} << (bucket % 64);
    if (seen[bucket / 64] & bit) continue;
    seen[bucket / 64] |= bit;
    buckets.push_back(bucket);
  }
  for (uint32_t bucket : buckets) seen[bucket / 64] = 0;
  std::sort(buckets.begin(), buckets.end());
  buckets.shrink_to_fit();
  return buckets;
}

// Bucket ranges laid out side by side; each task reads every test's slice of its range.
constexpr uint32_t kBucketRanges = 64;
constexpr uint32_t kRangeWidth = kBuckets / kBucketRanges;

// Calls visit(bucket) for the test's buckets in [first, first + kRangeWidth), ascending.
template <class Visit>
void for_each_in_range(const std::vector<uint32_t>& buckets, uint32_t first, Visit&& visit) {
  for (auto it = std::lower_bound(buckets.begin(), buckets.end(), first);
       it != buckets.end() && *it < first + kRangeWidth; ++it)
    visit(*it);
}

template <class Body>
void for_each_range(Body&& body) {
  tbb::parallel_for(uint32_t{0}, kBucketRanges, [&](uint32_t range) { body(range * kRangeWidth); });
}

}  // namespace

// Each test's buckets are found on the pool; the postings are then laid out
// in test order, so every bucket lists its tests ascending. Bucket ranges are
// counted and filled on the pool, each range by one task.
TestTextIndex::TestTextIndex(const std::vector<const types::Fragment*>& tests)
    : offsets_(kBuckets + 1, 0), indexed_(tests.size()) {
  std::vector<std::vector<uint32_t>> buckets(tests.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, tests.size(),
                      [&](size_t i) { buckets[i] = distinct_buckets(tests[i]->content_view()); });
    for_each_range([&](uint32_t first) {
      for (const std::vector<uint32_t>& test : buckets)
        for_each_in_range(test, first, [&](uint32_t bucket) { ++offsets_[bucket + 1]; });
    });
  });
  for (uint32_t b = 0; b < kBuckets; ++b) offsets_[b + 1] += offsets_[b];
  postings_.resize(offsets_[kBuckets]);
  tbb::this_task_arena::isolate([&] {
    for_each_range([&](uint32_t first) {
      std::vector<uint32_t> next(offsets_.begin() + first, offsets_.begin() + first + kRangeWidth);
      for (uint32_t i = 0; i < buckets.size(); ++i)
        for_each_in_range(buckets[i], first, [&](uint32_t bucket) { postings_[next[bucket - first]++] = i; });
    });
  });
}

std::span<const uint32_t> TestTextIndex::candidates(std::string_view name) const {
  uint32_t best = 0;
  uint32_t fewest = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i + 2 < name.size(); ++i) {
    uint32_t bucket = bucket_at(name, i);
    uint32_t count = offsets_[bucket + 1] - offsets_[bucket];
    if (count < fewest) fewest = count, best = bucket;
  }
  if (fewest == std::numeric_limits<uint32_t>::max()) return {};
  return std::span<const uint32_t>(postings_).subspan(offsets_[best], fewest);
}

}  // namespace tavolin::impact
