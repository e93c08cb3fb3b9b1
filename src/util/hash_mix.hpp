// The multiply-xorshift steps the engine's private hash tables share, kept
// once so that two tables meant to hash alike cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavolin::util {

inline constexpr uint64_t kGoldenMultiplier = 0x9E3779B97F4A7C15ull;
inline constexpr uint64_t kSpreadMultiplier = 0xD6E8FEB86659FD93ull;

// Spreads every bit of `h` into the low half: xorshift, multiply, xorshift.
constexpr uint64_t spread_bits(uint64_t h) {
  h ^= h >> 32;
  h *= kSpreadMultiplier;
  h ^= h >> 32;
  return h;
}

// A word's hash from its first eight bytes, its next (up to) eight bytes
// past those, and its length.
constexpr uint64_t head_tail_hash(uint64_t head, uint64_t tail, size_t length) {
  uint64_t h = (head ^ (uint64_t{length} << 56)) * kGoldenMultiplier;
  h = (h ^ tail) * kSpreadMultiplier;
  return h ^ (h >> 32);
}

// A text's hash from all of its bytes, eight at a time: for keys such as
// dotted module names, which share long heads.
inline uint64_t text_hash(std::string_view s) {
  uint64_t h = kGoldenMultiplier ^ (s.size() * 0xFF51AFD7ED558CCDull);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    h = (h ^ word) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
  h = (h ^ tail) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

}  // namespace tavolin::util
