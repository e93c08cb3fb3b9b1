// SipHash-1-3 with a 128-bit key: the hash behind fragment identities.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavolin::util {

// Incremental SipHash-1-3: bytes may arrive in any split; the result equals
// one pass over their concatenation.
class SipHasher13 {
 public:
  explicit SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0);
  void write(std::string_view bytes);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;   // pending bytes, little-endian
  unsigned ntail_ = 0;  // how many bytes are pending
  uint64_t length_ = 0;
};

}  // namespace tavolin::util
