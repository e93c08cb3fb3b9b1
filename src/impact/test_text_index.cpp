#include "impact/test_text_index.hpp"

#include <algorithm>
#include <limits>

#include "resource/run_budget.hpp"

namespace tavolin::impact {
namespace {

// Hashed three-byte runs: a shared bucket only costs a needless text search.
constexpr unsigned kBucketBits = 20;
constexpr uint32_t kBuckets = 1u << kBucketBits;
// Test fragments read between the quiet polls.
constexpr uint64_t kTestsPerCheck = 256;

uint32_t bucket_at(std::string_view text, size_t i) {
  uint32_t run = static_cast<uint8_t>(text[i]) | static_cast<uint8_t>(text[i + 1]) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(text[i + 2])) << 16;
  return (run * 2654435761u) >> (32 - kBucketBits);
}

// Calls on_bucket once per distinct bucket of the text (`seen` marks them with the mark).
template <class OnBucket>
void for_each_bucket(std::string_view text, uint32_t mark, std::vector<uint32_t>& seen, OnBucket&& on_bucket) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    uint32_t bucket = bucket_at(text, i);
    if (seen[bucket] == mark) continue;
    seen[bucket] = mark;
    on_bucket(bucket);
  }
}

}  // namespace

// A stopped run leaves the index short: the tests not counted are not
// indexed, and postings left unfilled name the first test, which only costs
// a needless text search.
TestTextIndex::TestTextIndex(const std::vector<const types::Fragment*>& tests)
    : offsets_(kBuckets + 1, 0), indexed_(tests.size()) {
  std::vector<uint32_t> seen(kBuckets, 0);
  uint32_t counted = 0;
  for (; counted < tests.size() && resource::check_every(counted, kTestsPerCheck); ++counted)
    for_each_bucket(tests[counted]->content_view(), counted + 1, seen, [&](uint32_t bucket) { ++offsets_[bucket + 1]; });
  for (uint32_t b = 0; b < kBuckets; ++b) offsets_[b + 1] += offsets_[b];
  postings_.resize(offsets_[kBuckets]);
  std::vector<uint32_t> next(offsets_.begin(), offsets_.end() - 1);
  std::fill(seen.begin(), seen.end(), 0);
  for (uint32_t i = 0; i < counted && resource::check_every(i, kTestsPerCheck); ++i)
    for_each_bucket(tests[i]->content_view(), i + 1, seen, [&](uint32_t bucket) { postings_[next[bucket]++] = i; });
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
