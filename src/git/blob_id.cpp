#include "git/blob_id.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tavolin::git {
namespace {

using Sha1State = std::array<uint32_t, 5>;
using BlockFunction = void (*)(Sha1State& state, const uint8_t* blocks, size_t count);

void portable_blocks(Sha1State& state, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::array<uint32_t, 80> w{};
    for (size_t i = 0; i < 16; ++i) {
      w[i] = uint32_t{blocks[4 * i]} << 24 | uint32_t{blocks[4 * i + 1]} << 16 | uint32_t{blocks[4 * i + 2]} << 8 |
             uint32_t{blocks[4 * i + 3]};
    }
    for (size_t i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (size_t i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      const uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
      e = d, d = c, c = std::rotl(b, 30), b = a, a = next;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
  }
}

#if defined(__x86_64__)
#define TAVOLIN_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds of group `g` (rounds 4g to 4g+3), whose round function the
// instruction takes as an immediate.
TAVOLIN_SHA_TARGET inline __m128i four_rounds(__m128i abcd, __m128i e, size_t g) {
  if (g < 5) return _mm_sha1rnds4_epu32(abcd, e, 0);
  if (g < 10) return _mm_sha1rnds4_epu32(abcd, e, 1);
  if (g < 15) return _mm_sha1rnds4_epu32(abcd, e, 2);
  return _mm_sha1rnds4_epu32(abcd, e, 3);
}

// The processor's SHA instructions: each group's message words come from the
// four kept in `msg`, the schedule advanced a step per group.
TAVOLIN_SHA_TARGET void native_blocks(Sha1State& state, const uint8_t* blocks, size_t count) {
  const __m128i byte_order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abcd_before = abcd;
    const __m128i e_before = e0;
    __m128i msg[4];
    for (size_t i = 0; i < 4; ++i)
      msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byte_order);
    __m128i e = _mm_add_epi32(e0, msg[0]);
    __m128i next_e = abcd;
    abcd = four_rounds(abcd, e, 0);
#pragma GCC unroll 19
    for (size_t g = 1; g < 20; ++g) {
      e = _mm_sha1nexte_epu32(next_e, msg[g % 4]);
      next_e = abcd;
      if (g >= 3 && g <= 18) msg[(g + 1) % 4] = _mm_sha1msg2_epu32(msg[(g + 1) % 4], msg[g % 4]);
      abcd = four_rounds(abcd, e, g);
      if (g <= 16) msg[(g - 1) % 4] = _mm_sha1msg1_epu32(msg[(g - 1) % 4], msg[g % 4]);
      if (g >= 2 && g <= 17) msg[(g - 2) % 4] = _mm_xor_si128(msg[(g - 2) % 4], msg[g % 4]);
    }
    e0 = _mm_sha1nexte_epu32(next_e, e_before);
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

bool has_sha_instructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}
#endif

// Hashing every unchanged working-tree file stands between a request and its
// texts, so the processor's SHA instructions are used where it has them.
BlockFunction block_function() {
#if defined(__x86_64__)
  static const BlockFunction chosen = has_sha_instructions() ? native_blocks : portable_blocks;
  return chosen;
#else
  return portable_blocks;
#endif
}

class Sha1 {
 public:
  // Whole blocks are hashed where they lie; only a partial one is copied.
  void update(std::string_view bytes) {
    length_ += bytes.size();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t size = bytes.size();
    if (filled_ > 0) {
      const size_t n = std::min(size, block_.size() - filled_);
      if (n > 0) std::memcpy(block_.data() + filled_, data, n);
      filled_ += n, data += n, size -= n;
      if (filled_ < block_.size()) return;
      blocks_(state_, block_.data(), 1);
      filled_ = 0;
    }
    if (size >= 64) blocks_(state_, data, size / 64);
    data += size / 64 * 64, size %= 64;
    if (size > 0) std::memcpy(block_.data(), data, size);
    filled_ = size;
  }

  Sha1State finish() {
    const uint64_t bits = length_ * 8;
    block_[filled_++] = 0x80;
    if (filled_ > 56) {
      while (filled_ < 64) block_[filled_++] = 0;
      blocks_(state_, block_.data(), 1);
      filled_ = 0;
    }
    while (filled_ < 56) block_[filled_++] = 0;
    for (int shift = 56; shift >= 0; shift -= 8) block_[filled_++] = static_cast<uint8_t>(bits >> shift);
    blocks_(state_, block_.data(), 1);
    return state_;
  }

 private:
  BlockFunction blocks_ = block_function();
  Sha1State state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::array<uint8_t, 64> block_{};
  size_t filled_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

std::string blob_object_id(std::string_view content) {
  Sha1 sha;
  sha.update("blob " + std::to_string(content.size()));
  sha.update(std::string_view("\0", 1));
  sha.update(content);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint32_t word : sha.finish()) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xF];
  }
  return hex;
}

}  // namespace tavolin::git
