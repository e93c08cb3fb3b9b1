#include "tokens/bpe.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>

#include "tokens/pretokenize.hpp"

namespace tavolin::tokens {
namespace {

uint64_t load_le(const char* p, size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

uint64_t head_of(std::string_view s) { return load_le(s.data(), s.size() < 8 ? s.size() : 8); }

// Short keys (the common case) hash with one multiply of their inline head.
uint64_t hash_bytes(std::string_view s, uint64_t head) {
  const uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = (head ^ (uint64_t{s.size()} << 59)) * k;
  for (size_t at = 8; at < s.size(); at += 8) h = (h ^ load_le(s.data() + at, std::min<size_t>(8, s.size() - at))) * k;
  return mix(h);
}

uint32_t read_u32(std::string_view blob, size_t at) {
  uint32_t v;
  std::memcpy(&v, blob.data() + at, 4);
  return v;
}

}  // namespace

Result<BpeEncoder, std::string> BpeEncoder::from_blob(std::string_view blob) {
  if (blob.size() < 8 || blob.substr(0, 4) != "O2K1") return make_err(std::string("bad rank table header"));
  uint32_t count = read_u32(blob, 4);
  size_t header = 8 + (static_cast<size_t>(count) + 1) * 4;
  if (count < 256 || blob.size() < header) return make_err(std::string("truncated rank table"));
  BpeEncoder enc;
  enc.bytes_ = blob.substr(header);
  enc.offsets_.resize(count + 1);
  for (uint32_t i = 0; i <= count; ++i) {
    enc.offsets_[i] = read_u32(blob, 8 + static_cast<size_t>(i) * 4);
    if (i > 0 && enc.offsets_[i] <= enc.offsets_[i - 1]) return make_err(std::string("rank table has an empty or unordered token"));
  }
  if (enc.offsets_[0] != 0 || enc.offsets_[count] != enc.bytes_.size())
    return make_err(std::string("rank table size does not match its offsets"));

  size_t capacity = 1;
  while (capacity < static_cast<size_t>(count) * 5 / 2) capacity <<= 1;
  enc.slots_.assign(capacity, Slot{});
  enc.mask_ = capacity - 1;
  enc.pair_ranks_.assign(1 << 16, kNoRank);
  for (uint32_t rank = 0; rank < count; ++rank) {
    std::string_view tok = enc.token(rank);
    if (enc.rank_of(tok) != kNoRank) return make_err(std::string("rank table repeats a token"));
    uint64_t head = head_of(tok);
    uint64_t i = hash_bytes(tok, head) & enc.mask_;
    while (enc.slots_[i].rank_plus_one != 0) i = (i + 1) & enc.mask_;
    enc.slots_[i] = Slot{head, rank + 1, static_cast<uint32_t>(tok.size())};
    if (tok.size() == 2)
      enc.pair_ranks_[(static_cast<unsigned char>(tok[0]) << 8) | static_cast<unsigned char>(tok[1])] = rank;
  }
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    if (enc.rank_of(std::string_view(&c, 1)) == kNoRank) return make_err(std::string("rank table lacks a single byte"));
  }
  return enc;
}

uint32_t BpeEncoder::rank_of(std::string_view bytes) const {
  uint64_t head = head_of(bytes);
  for (uint64_t i = hash_bytes(bytes, head) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.rank_plus_one == 0) return kNoRank;
    if (slot.head == head && slot.length == bytes.size() &&
        (bytes.size() <= 8 || token(slot.rank_plus_one - 1).substr(8) == bytes.substr(8)))
      return slot.rank_plus_one - 1;
  }
}

namespace {

// Recent short pieces and their counts, per thread: source text repeats the
// same pieces (indentation, keywords, common names) over and over.
struct PieceCache {
  struct Entry {
    uint64_t lo = 0, hi = 0;
    uint32_t length = 0;  // 0: empty
    uint32_t count = 0;
  };
  static constexpr size_t kSize = 32768;
  static constexpr size_t kMaxPiece = 16;
  const BpeEncoder* owner = nullptr;  // counts are only valid for one encoder
  Entry entries[kSize];
};

PieceCache& piece_cache_for(const BpeEncoder* encoder) {
  thread_local std::unique_ptr<PieceCache> cache;
  if (!cache) cache = std::make_unique<PieceCache>();
  if (cache->owner != encoder) {
    std::fill(std::begin(cache->entries), std::end(cache->entries), PieceCache::Entry{});
    cache->owner = encoder;
  }
  return *cache;
}

}  // namespace

uint64_t BpeEncoder::count(std::string_view text) const {
  PieceCache& cache = piece_cache_for(this);
  uint64_t total = 0;
  for_each_piece(text, [&](std::string_view piece) {
    if (piece.size() > PieceCache::kMaxPiece) {
      total += count_piece(piece);
      return;
    }
    uint64_t lo = head_of(piece);
    uint64_t hi = piece.size() > 8 ? load_le(piece.data() + 8, piece.size() - 8) : 0;
    auto& entry = cache.entries[mix((lo ^ (hi * 0x9E3779B97F4A7C15ull)) + piece.size()) & (PieceCache::kSize - 1)];
    if (entry.length == piece.size() && entry.lo == lo && entry.hi == hi) {
      total += entry.count;
      return;
    }
    uint32_t n = count_piece(piece);
    entry = {lo, hi, static_cast<uint32_t>(piece.size()), n};
    total += n;
  });
  return total;
}

uint32_t BpeEncoder::count_piece(std::string_view piece) const {
  if (piece.size() <= 1) return static_cast<uint32_t>(piece.size());
  if (rank_of(piece) != kNoRank) return 1;
  return piece.size() <= 128 ? merge_count_small(piece) : merge_count_large(piece);
}

// The published quadratic merge loop, on a stack array; fast for short pieces.
uint32_t BpeEncoder::merge_count_small(std::string_view piece) const {
  struct Part {
    uint32_t start;
    uint32_t rank;
  };
  Part parts[130];
  size_t n = piece.size();
  auto pair_rank = [&](size_t i) {
    return pair_ranks_[(static_cast<unsigned char>(piece[i]) << 8) | static_cast<unsigned char>(piece[i + 1])];
  };
  for (size_t i = 0; i + 1 < n; ++i) parts[i] = {static_cast<uint32_t>(i), pair_rank(i)};
  parts[n - 1] = {static_cast<uint32_t>(n - 1), kNoRank};
  parts[n] = {static_cast<uint32_t>(n), kNoRank};
  size_t len = n + 1;
  auto rank_after_merge = [&](size_t i) {
    if (i + 3 >= len) return kNoRank;
    return rank_of(piece.substr(parts[i].start, parts[i + 3].start - parts[i].start));
  };
  for (;;) {
    uint32_t min_rank = kNoRank;
    size_t at = 0;
    for (size_t i = 0; i + 1 < len; ++i) {
      if (parts[i].rank < min_rank) min_rank = parts[i].rank, at = i;
    }
    if (min_rank == kNoRank) break;
    if (at > 0) parts[at - 1].rank = rank_after_merge(at - 1);
    parts[at].rank = rank_after_merge(at);
    std::memmove(&parts[at + 1], &parts[at + 2], (len - at - 2) * sizeof(Part));
    --len;
  }
  return static_cast<uint32_t>(len - 1);
}

// The same merges with a linked list and a heap, for long pieces (runs of
// blanks or punctuation) where the quadratic loop would crawl.
uint32_t BpeEncoder::merge_count_large(std::string_view piece) const {
  size_t n = piece.size();
  std::vector<uint32_t> start(n + 1), next(n + 1), prev(n + 1), rank(n + 1, kNoRank);
  std::vector<bool> alive(n + 1, true);
  for (size_t i = 0; i <= n; ++i) {
    start[i] = static_cast<uint32_t>(i);
    next[i] = static_cast<uint32_t>(i + 1);
    prev[i] = static_cast<uint32_t>(i == 0 ? 0 : i - 1);
  }
  using Entry = std::pair<uint32_t, uint32_t>;  // (rank, part index); leftmost wins ties
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  auto rank_of_merge = [&](uint32_t i) -> uint32_t {
    if (i >= n) return kNoRank;
    uint32_t j = next[i];
    if (j >= n) return kNoRank;
    uint32_t k = next[j];
    return rank_of(piece.substr(start[i], start[k] - start[i]));
  };
  for (uint32_t i = 0; i + 1 < n; ++i) {
    rank[i] = pair_ranks_[(static_cast<unsigned char>(piece[i]) << 8) | static_cast<unsigned char>(piece[i + 1])];
    if (rank[i] != kNoRank) heap.push({rank[i], i});
  }
  uint32_t parts = static_cast<uint32_t>(n);
  while (!heap.empty()) {
    auto [r, i] = heap.top();
    heap.pop();
    if (!alive[i] || rank[i] != r) continue;
    uint32_t j = next[i];
    alive[j] = false;
    next[i] = next[j];
    prev[next[j]] = i;
    --parts;
    rank[i] = rank_of_merge(i);
    if (rank[i] != kNoRank) heap.push({rank[i], i});
    if (i > 0) {
      uint32_t p = prev[i];
      rank[p] = rank_of_merge(p);
      if (rank[p] != kNoRank) heap.push({rank[p], p});
    }
  }
  return parts;
}

}  // namespace tavolin::tokens
