// Byte-pair encoder over a rank table, used only to count tokens: the merges
// run as in the published encoder (lowest rank first, leftmost on ties) but no
// token ids are kept.
#pragma once

#include <cstdint>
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
  uint64_t count(std::string_view text) const;

  // Tokens of one pre-tokenised piece.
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

  std::string_view bytes_;
  std::vector<uint32_t> offsets_;
  std::vector<Slot> slots_;
  uint64_t mask_ = 0;
  std::vector<uint32_t> pair_ranks_;  // rank of every two-byte token, by (b0 << 8 | b1)
};

}  // namespace tavolin::tokens
