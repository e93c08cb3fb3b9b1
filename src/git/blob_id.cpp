// One hash, two compressions: the x86 SHA instructions where the CPU has them
// (chosen once per process), portable code elsewhere; both give the same ids.
#include "git/blob_id.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVOLIN_SHA_X86 1
#endif

namespace tavolin::git::detail {
namespace {

constexpr size_t kBlock = 64;
using State = std::array<uint32_t, 5>;
// Folds `count` whole blocks starting at `blocks` into `state`.
using Compress = void (*)(State& state, const uint8_t* blocks, size_t count);

uint32_t big_endian_word(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Round `i`'s boolean function of b, c, d plus its constant.
uint32_t round_mix(size_t i, uint32_t b, uint32_t c, uint32_t d) {
  if (i < 20) return ((b & c) | (~b & d)) + 0x5A827999;
  if (i < 40) return (b ^ c ^ d) + 0x6ED9EBA1;
  if (i < 60) return ((b & c) | (b & d) | (c & d)) + 0x8F1BBCDC;
  return (b ^ c ^ d) + 0xCA62C1D6;
}

void portable_compress(State& state, const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += kBlock) {
    uint32_t w[16];  // the schedule's last sixteen words, by index % 16
    for (size_t i = 0; i < 16; ++i) w[i] = big_endian_word(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Unrolled, the indices and the round's function are constants and the
    // five-word shift is a renaming of registers.
#pragma GCC unroll 80
    for (size_t i = 0; i < 80; ++i) {
      if (i >= 16) w[i % 16] = std::rotl(w[(i - 3) % 16] ^ w[(i - 8) % 16] ^ w[(i - 14) % 16] ^ w[i % 16], 1);
      const uint32_t next = std::rotl(a, 5) + round_mix(i, b, c, d) + e + w[i % 16];
      e = d, d = c, c = std::rotl(b, 30), b = a, a = next;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
  }
}

#ifdef TAVOLIN_SHA_X86
#define TAVOLIN_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// The registers of one block's rounds. Vectors hold four words with the first
// in the high lane, as the SHA instructions take them. `e` holds E before the
// first four rounds and, after each four, the ABCD they started from: the
// next E is that A rotated, which sha1nexte adds to the next words.
struct HardwareRounds {
  __m128i abcd;
  __m128i e;
  __m128i words[4];  // the message schedule's last four groups, by group % 4
};

// Five groups of four rounds with the stage's function `kFunction`, each
// group's words computed from the four before it.
template <int kFunction>
TAVOLIN_SHA_TARGET inline void hardware_stage(HardwareRounds& r, int first_group) {
  // Unrolled, the schedule's four groups stay in registers.
#pragma GCC unroll 5
  for (int group = first_group; group < first_group + 5; ++group) {
    __m128i& words = r.words[group % 4];
    if (group >= 4) {
      words = _mm_sha1msg2_epu32(
          _mm_xor_si128(_mm_sha1msg1_epu32(words, r.words[(group + 1) % 4]), r.words[(group + 2) % 4]),
          r.words[(group + 3) % 4]);
    }
    const __m128i e_plus_words = group == 0 ? _mm_add_epi32(r.e, words) : _mm_sha1nexte_epu32(r.e, words);
    r.e = r.abcd;
    r.abcd = _mm_sha1rnds4_epu32(r.abcd, e_plus_words, kFunction);
  }
}

// The block's words 4 * group .. 4 * group + 3, read big-endian, the first in the high lane.
TAVOLIN_SHA_TARGET inline __m128i group_words(const uint8_t* block, int group) {
  const __m128i reversed = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group)), reversed);
}

TAVOLIN_SHA_TARGET void hardware_compress(State& state, const uint8_t* blocks, size_t count) {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count > 0; --count, blocks += kBlock) {
    HardwareRounds r{abcd, e, {group_words(blocks, 0), group_words(blocks, 1), group_words(blocks, 2),
                               group_words(blocks, 3)}};
    hardware_stage<0>(r, 0);
    hardware_stage<1>(r, 5);
    hardware_stage<2>(r, 10);
    hardware_stage<3>(r, 15);
    e = _mm_sha1nexte_epu32(r.e, e);
    abcd = _mm_add_epi32(r.abcd, abcd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}
#endif

Compress compress_of(Sha1Engine engine) {
#ifdef TAVOLIN_SHA_X86
  if (engine == Sha1Engine::hardware) return hardware_compress;
#endif
  (void)engine;
  return portable_compress;
}

class Sha1 {
 public:
  explicit Sha1(Compress compress) : compress_(compress) {}

  void update(std::string_view bytes) {
    if (bytes.empty()) return;
    length_ += bytes.size();
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t size = bytes.size();
    if (filled_ > 0) {
      const size_t n = std::min(size, kBlock - filled_);
      std::memcpy(block_.data() + filled_, data, n);
      filled_ += n, data += n, size -= n;
      if (filled_ < kBlock) return;
      compress_(state_, block_.data(), 1);
      filled_ = 0;
    }
    // Whole blocks are hashed where they lie; only the tail is kept.
    compress_(state_, data, size / kBlock);
    filled_ = size % kBlock;
    if (filled_ > 0) std::memcpy(block_.data(), data + size - filled_, filled_);
  }

  State finish() {
    const uint64_t bits = length_ * 8;
    block_[filled_++] = 0x80;
    if (filled_ > 56) {
      std::fill(block_.begin() + filled_, block_.end(), 0);
      compress_(state_, block_.data(), 1);
      filled_ = 0;
    }
    std::fill(block_.begin() + filled_, block_.begin() + 56, 0);
    for (size_t i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    compress_(state_, block_.data(), 1);
    return state_;
  }

 private:
  Compress compress_;
  State state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::array<uint8_t, kBlock> block_{};
  size_t filled_ = 0;
  uint64_t length_ = 0;
};

std::string hex_of(const State& state) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(40);
  for (const uint32_t word : state) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xF];
  }
  return hex;
}

std::string blob_id_with(std::span<const std::string_view> pieces, Compress compress) {
  size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  // "blob <size>\0", built in place: most blobs hashed are small files.
  char header[32] = "blob ";
  char* const end = std::to_chars(header + 5, header + sizeof header - 1, size).ptr;
  *end = '\0';
  Sha1 sha(compress);
  sha.update(std::string_view(header, end + 1 - header));
  for (const auto piece : pieces) sha.update(piece);
  return hex_of(sha.finish());
}

}  // namespace

bool hardware_sha1_supported() {
#ifdef TAVOLIN_SHA_X86
  static const bool supported =
      __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return supported;
#else
  return false;
#endif
}

std::string blob_object_id_of_pieces(std::span<const std::string_view> pieces, Sha1Engine engine) {
  return blob_id_with(pieces, compress_of(engine));
}

}  // namespace tavolin::git::detail

namespace tavolin::git {

std::string blob_object_id(std::string_view content) {
  static const detail::Compress compress = detail::compress_of(
      detail::hardware_sha1_supported() ? detail::Sha1Engine::hardware : detail::Sha1Engine::portable);
  const std::string_view pieces[] = {content};
  return detail::blob_id_with(pieces, compress);
}

}  // namespace tavolin::git
