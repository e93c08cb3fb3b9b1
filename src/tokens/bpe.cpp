#include "tokens/bpe.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <queue>

#include "platform/memory.hpp"
#include "tokens/pretokenize.hpp"
#include "util/hash_mix.hpp"

namespace tavolin::tokens {
namespace {

// The n (0 to 8) bytes at p, little-endian and zero-padded, read with loads of
// whole 1, 2, 4 or 8 bytes inside [p, p + n): a copy of n bytes into a word
// would leave the word to be read back through a stalled store.
uint64_t load_le(const char* p, size_t n) {
  if (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return uint64_t{a} | (uint64_t{b} << (8 * (n - 4)));
  }
  if (n >= 2) {
    uint16_t a, b;
    std::memcpy(&a, p, 2);
    std::memcpy(&b, p + n - 2, 2);
    return uint64_t{a} | (uint64_t{b} << (8 * (n - 2)));
  }
  return n ? static_cast<unsigned char>(*p) : 0;
}

uint64_t head_of(std::string_view s) { return load_le(s.data(), s.size() < 8 ? s.size() : 8); }

// Short keys (the common case) hash with one multiply of their inline head.
uint64_t hash_bytes(std::string_view s, uint64_t head) {
  constexpr uint64_t k = util::kGoldenMultiplier;
  uint64_t h = (head ^ (uint64_t{s.size()} << 59)) * k;
  for (size_t at = 8; at < s.size(); at += 8) h = (h ^ load_le(s.data() + at, std::min<size_t>(8, s.size() - at))) * k;
  return util::spread_bits(h);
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
  static std::atomic<uint64_t> built{0};
  BpeEncoder enc;
  enc.id_ = ++built;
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
  enc.slots_ = allocate_slots(capacity);
  enc.mask_ = capacity - 1;
  enc.pair_ranks_.assign(1 << 16, kNoRank);
  // Every token's home slot (and its filter bits) first, so that the slots a
  // few tokens ahead can be fetched while one is placed: the table is far
  // larger than the caches.
  enc.filter_.assign(size_t{1} << kFilterWordBits, 0);
  std::vector<uint32_t> home(count);
  for (uint32_t rank = 0; rank < count; ++rank) {
    std::string_view tok = enc.token(rank);
    uint64_t h = hash_bytes(tok, head_of(tok));
    home[rank] = static_cast<uint32_t>(h & enc.mask_);
    enc.filter_[filter_word(h)] |= filter_bits(h);
  }
  constexpr uint32_t kAhead = 48;
  for (uint32_t rank = 0; rank < count; ++rank) {
    if (rank + kAhead < count) __builtin_prefetch(&enc.slots_[home[rank + kAhead]], 1);
    std::string_view tok = enc.token(rank);
    uint64_t head = head_of(tok);
    uint64_t i = home[rank];
    for (; enc.slots_[i].rank_plus_one != 0; i = (i + 1) & enc.mask_) {
      if (enc.slot_holds(enc.slots_[i], tok, head)) return make_err(std::string("rank table repeats a token"));
    }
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
  uint64_t h = hash_bytes(bytes, head);
  uint64_t bits = filter_bits(h);
  if ((filter_[filter_word(h)] & bits) != bits) return kNoRank;
  for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.rank_plus_one == 0) return kNoRank;
    if (slot_holds(slot, bytes, head)) return slot.rank_plus_one - 1;
  }
}

void BpeEncoder::SlotMemory::operator()(Slot* slots) const { std::free(slots); }

std::unique_ptr<BpeEncoder::Slot[], BpeEncoder::SlotMemory> BpeEncoder::allocate_slots(size_t count) {
  constexpr size_t kHugePage = size_t{2} << 20;
  size_t bytes = count * sizeof(Slot);
  size_t align = bytes >= kHugePage ? kHugePage : alignof(std::max_align_t);
  bytes = (bytes + align - 1) / align * align;
  void* memory = std::aligned_alloc(align, bytes);
  if (!memory) throw std::bad_alloc();
  if (align == kHugePage) platform::advise_huge_pages(memory, bytes);
  std::memset(memory, 0, bytes);  // all slots empty
  return std::unique_ptr<Slot[], SlotMemory>(static_cast<Slot*>(memory));
}

namespace {

// Recent pieces and their counts, per thread: source text repeats the same
// pieces (indentation, keywords, common names) over and over. Pieces of 2 to
// 8 bytes (nine in ten) and of 9 to 16 bytes have a table each, every entry
// keyed by the whole piece so that a hit is exact. A short piece has two
// ways, the latest first; a new piece pushes out the older of the two. Longer
// pieces are cached only as runs of one byte (indentation), keyed by the byte
// and the run's length.
struct PieceCache {
  struct Short {
    uint64_t bytes = 0;   // the piece, little-endian, zero-padded
    uint32_t length = 0;  // 0: empty
    uint32_t count = 0;
  };
  struct Long {
    uint64_t lo = 0, hi = 0;
    uint32_t length = 0;  // 0: empty
    uint32_t count = 0;
  };
  struct Run {
    uint32_t length = 0;  // 0: empty
    uint32_t byte = 0;
    uint32_t count = 0;
  };
  static constexpr int kShortBits = 15;
  static constexpr int kLongBits = 13;
  static constexpr size_t kRuns = 256;
  static constexpr size_t kMaxPiece = 16;
  uint64_t owner = 0;  // the encoder whose counts these are (its id: an address may be reused)
  alignas(64) Short shorts[size_t{1} << kShortBits];
  Long longs[size_t{1} << kLongBits];
  Run runs[kRuns];
};

PieceCache& piece_cache_for(uint64_t encoder) {
  thread_local std::unique_ptr<PieceCache> cache;
  if (!cache) cache = std::make_unique<PieceCache>();
  if (cache->owner != encoder) {
    std::fill(std::begin(cache->shorts), std::end(cache->shorts), PieceCache::Short{});
    std::fill(std::begin(cache->longs), std::end(cache->longs), PieceCache::Long{});
    std::fill(std::begin(cache->runs), std::end(cache->runs), PieceCache::Run{});
    cache->owner = encoder;
  }
  return *cache;
}

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The n (1 to 8) bytes at `at` of a text of `size` bytes, little-endian and
// zero-padded, read with whole-word loads that stay inside the text.
[[gnu::noinline]] uint64_t piece_word_near_end(const char* text, size_t size, size_t at, size_t n) {
  if (size >= 8) return (load8(text + size - 8) >> (8 * (at + 8 - size))) & (~uint64_t{0} >> (64 - 8 * n));
  return load_le(text + at, n);
}

[[gnu::always_inline]] inline uint64_t piece_word(const char* text, size_t size, size_t at, size_t n) {
  if (at + 8 <= size) return load8(text + at) & (~uint64_t{0} >> (64 - 8 * n));
  return piece_word_near_end(text, size, at, n);
}

}  // namespace

uint64_t BpeEncoder::count(std::string_view text) const {
  PieceCache& cache = piece_cache_for(id_);
  const char* data = text.data();
  const size_t size = text.size();
  uint64_t total = 0;
  PieceWalker walker(text);
  size_t pos = 0;
  while (pos < size) {
    size_t end = walker.next_end(pos);
    size_t n = end - pos;
    if (n == 1) {
      total += 1;
    } else if (n <= 8) {
      uint64_t bytes = piece_word(data, size, pos, n);
      PieceCache::Short* way = &cache.shorts[(((bytes + n) * util::kGoldenMultiplier) >> (64 - PieceCache::kShortBits)) & ~size_t{1}];
      if (way[0].length == n && way[0].bytes == bytes) {
        total += way[0].count;
      } else if (way[1].length == n && way[1].bytes == bytes) {
        total += way[1].count;
        std::swap(way[0], way[1]);
      } else {
        uint32_t c = count_piece(text.substr(pos, n));
        way[1] = way[0];
        way[0] = {bytes, static_cast<uint32_t>(n), c};
        total += c;
      }
    } else if (n <= PieceCache::kMaxPiece) {
      uint64_t lo = load8(data + pos);
      uint64_t hi = piece_word(data, size, pos + 8, n - 8);
      auto& entry = cache.longs[util::spread_bits((lo ^ (hi * util::kGoldenMultiplier)) + n) & ((size_t{1} << PieceCache::kLongBits) - 1)];
      if (entry.length == n && entry.lo == lo && entry.hi == hi) {
        total += entry.count;
      } else {
        uint32_t c = count_piece(text.substr(pos, n));
        entry = {lo, hi, static_cast<uint32_t>(n), c};
        total += c;
      }
    } else if (std::memcmp(data + pos, data + pos + 1, n - 1) == 0) {
      uint32_t byte = static_cast<unsigned char>(data[pos]);
      auto& entry = cache.runs[(n + byte * 0x9Du) % PieceCache::kRuns];
      if (entry.length == n && entry.byte == byte) {
        total += entry.count;
      } else {
        uint32_t c = count_piece(text.substr(pos, n));
        entry = {static_cast<uint32_t>(n), byte, c};
        total += c;
      }
    } else {
      total += count_piece(text.substr(pos, n));
    }
    pos = end;
  }
  return total;
}

uint32_t BpeEncoder::count_piece(std::string_view piece) const {
  if (piece.size() <= 1) return static_cast<uint32_t>(piece.size());
  if (piece.size() == 2)
    return pair_ranks_[(static_cast<unsigned char>(piece[0]) << 8) | static_cast<unsigned char>(piece[1])] != kNoRank ? 1 : 2;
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
