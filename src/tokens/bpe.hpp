// Byte-pair encoder over a rank table, used only to count tokens: the merges
// run as in the published encoder (lowest rank first, leftmost on ties) but no
// token ids are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tavolin::tokens {

class BpeEncoder {
 public:
  // Builds the encoder from a converted rank table: "O2K1", u32 count,
  // u32 offsets[count + 1], token bytes in rank order. The blob must outlive it.
  static Result<BpeEncoder, std::string> from_blob(std::string_view blob);

  // Tokens of the ordinary encoding of `text` (special-token texts are plain text).
  // Pieces' counts are kept in a bounded cache per thread and encoder, keyed
  // by the whole piece, so a count never depends on what was counted before.
  uint64_t count(std::string_view text) const;

  // Tokens of one pre-tokenised piece, worked out afresh (no cache).
  uint32_t count_piece(std::string_view piece) const;

  size_t vocabulary_size() const { return offsets_.size() - 1; }

  static constexpr uint32_t kNoRank = UINT32_MAX;
  uint32_t rank_of(std::string_view bytes) const;

 private:
  BpeEncoder() = default;
  uint32_t merge_count_small(std::string_view piece) const;
  uint32_t merge_count_large(std::string_view piece) const;
  std::string_view token(uint32_t rank) const {
    return bytes_.substr(offsets_[rank], offsets_[rank + 1] - offsets_[rank]);
  }

  // A table slot keeps the first 8 bytes of its token inline, so that most
  // lookups touch one cache line and never the token bytes.
  struct Slot {
    uint64_t head = 0;           // first (up to) 8 bytes, little-endian, zero-padded
    uint32_t rank_plus_one = 0;  // 0: empty
    uint32_t length = 0;
  };

  // The slot table, 8 MiB for o200k_base that every lookup reaches into at
  // random: on huge pages where the system has them, so that a lookup costs
  // one cache miss and no page walk.
  struct SlotMemory {
    void operator()(Slot* slots) const;
  };

  static std::unique_ptr<Slot[], SlotMemory> allocate_slots(size_t count);
  // Whether the slot holds `bytes`, whose first 8 bytes are `head`.
  bool slot_holds(const Slot& slot, std::string_view bytes, uint64_t head) const {
    return slot.head == head && slot.length == bytes.size() &&
           (bytes.size() <= 8 || token(slot.rank_plus_one - 1).substr(8) == bytes.substr(8));
  }

  uint64_t id_ = 0;  // unique to this encoder in the process: the key of the per-thread piece caches
  std::string_view bytes_;
  std::vector<uint32_t> offsets_;
  std::unique_ptr<Slot[], SlotMemory> slots_;
  uint64_t mask_ = 0;
  std::vector<uint32_t> pair_ranks_;  // rank of every two-byte token, by (b0 << 8 | b1)

  // A filter of the tokens' hashes (two bits in one word per token, 256 KiB),
  // small enough to stay in cache: most strings that a merge looks up are no
  // token, and the filter turns nearly all of them away without reaching into
  // the slot table.
  static constexpr int kFilterWordBits = 15;
  static size_t filter_word(uint64_t hash) { return hash >> (64 - kFilterWordBits); }
  static uint64_t filter_bits(uint64_t hash) {
    return (uint64_t{1} << ((hash >> 20) & 63)) | (uint64_t{1} << ((hash >> 26) & 63));
  }
  std::vector<uint64_t> filter_;
};

}  // namespace tavolin::tokens
