/*
 * Checks the incremental hasher against an independent one-pass computation of the same keyed
 * hash. A patterned message is hashed whole by the local function, then fed to the hasher in
 * pieces of several step sizes, and the two results must agree. The sizes cluster around multiples
 * of eight, where leftover bytes have to be carried from one write to the next.
 */
#include "util/siphash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavolin::util::SipHasher13;

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

// SipHash-1-3 over the whole message at once, a byte at a time.
uint64_t reference(const std::string& m, uint64_t k0, uint64_t k1) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
  // For 17 bytes this is 16: two full words are mixed and one byte is left for the final word.
  size_t whole = m.size() / 8 * 8;
  for (size_t at = 0; at < whole; at += 8) {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= uint64_t{static_cast<unsigned char>(m[at + i])} << (8 * i);
    v3 ^= w;
    round(v0, v1, v2, v3);
    v0 ^= w;
  }
  uint64_t b = uint64_t{m.size() & 0xff} << 56;
  for (size_t i = whole; i < m.size(); ++i) b |= uint64_t{static_cast<unsigned char>(m[i])} << (8 * (i - whole));
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string message(size_t size) {
  std::string m;
  for (size_t i = 0; i < size; ++i) m.push_back(static_cast<char>((i * 37 + 11) & 0xff));
  return m;
}

TEST(SipHash, AnySplitOfTheBytesGivesTheOnePassHash) {
  const std::vector<std::pair<uint64_t, uint64_t>> keys = {{0, 0}, {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull}};
  for (auto [k0, k1] : keys) {
    for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 300}) {
      const std::string m = message(size);
      const uint64_t expected = reference(m, k0, k1);
      for (size_t step : {1, 3, 8, 13, 1000}) {
        SipHasher13 hasher(k0, k1);
        // substr clamps the last piece, so step 1000 makes one write. Size 0 makes none, and
        // finish alone must give the empty message's hash.
        for (size_t at = 0; at < m.size(); at += step) hasher.write(std::string_view(m).substr(at, step));
        EXPECT_EQ(hasher.finish(), expected) << "size " << size << " step " << step;
      }
    }
  }
}

}  // namespace
