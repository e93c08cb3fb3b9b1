/*
 * Computes SipHash-1-3 over a stream: write packs bytes into 64-bit words and compresses full ones
 * into the four state words, holding up to seven bytes back in tail_. finish mixes the tail and
 * length into a copy of the state, so writing may go on afterwards.
 */
#include "util/siphash.hpp"

namespace tavolin::util {
namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  // Built byte by byte, so the value is the same on big-endian machines.
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher13::compress(uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  // Pending bytes are topped up one by one; whole words then go eight at a time.
  while (ntail_ != 0 && left != 0) {
    tail_ |= uint64_t{*p++} << (8 * ntail_);
    --left;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  // Bytes remain here only if the tail is empty, so word boundaries follow the whole stream, not
  // the split into calls.
  for (; left >= 8; p += 8, left -= 8) compress(load_le64(p));
  for (; left != 0; --left) tail_ |= uint64_t{*p++} << (8 * ntail_++);
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail fills at most seven bytes, which leaves the top one free for the length modulo 256.
  uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace tavolin::util
