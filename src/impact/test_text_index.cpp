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

// The distinct buckets of a text, ascending.
std::vector<uint32_t> distinct_buckets(std::string_view text) {
  std::vector<uint32_t> buckets;
  if (text.size() < 3) return buckets;
  buckets.reserve(text.size() - 2);
  for (size_t i = 0; i + 2 < text.size(); ++i) buckets.push_back(bucket_at(text, i));
  std::sort(buckets.begin(), buckets.end());
  buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
  buckets.shrink_to_fit();
  return buckets;
}

}  // namespace

// Each test's buckets are found on the pool; the postings are then laid out
// in test order, so every bucket lists its tests ascending.
TestTextIndex::TestTextIndex(const std::vector<const types::Fragment*>& tests)
    : offsets_(kBuckets + 1, 0), indexed_(tests.size()) {
  std::vector<std::vector<uint32_t>> buckets(tests.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, tests.size(),
                      [&](size_t i) { buckets[i] = distinct_buckets(tests[i]->content_view()); });
  });
  for (const std::vector<uint32_t>& test : buckets)
    for (uint32_t bucket : test) ++offsets_[bucket + 1];
  for (uint32_t b = 0; b < kBuckets; ++b) offsets_[b + 1] += offsets_[b];
  postings_.resize(offsets_[kBuckets]);
  std::vector<uint32_t> next(offsets_.begin(), offsets_.end() - 1);
  for (uint32_t i = 0; i < buckets.size(); ++i) {
    for (uint32_t bucket : buckets[i]) postings_[next[bucket]++] = i;
    std::vector<uint32_t>().swap(buckets[i]);
  }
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
