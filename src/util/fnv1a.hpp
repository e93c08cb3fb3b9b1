// 64-bit FNV-1a: the fingerprint of the effective-configuration text, and of
// hook record names and work-tree states, which hash several texts in a row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavolin::util {

inline constexpr uint64_t kFnv1a64Offset = 14695981039346656037ULL;
inline constexpr uint64_t kFnv1a64Prime = 1099511628211ULL;

// The hash after feeding `bytes` to a hash that stood at `hash`.
constexpr uint64_t fnv1a_64_extend(uint64_t hash, std::string_view bytes) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1a64Prime;
  }
  return hash;
}

constexpr uint64_t fnv1a_64(std::string_view bytes) { return fnv1a_64_extend(kFnv1a64Offset, bytes); }

// The hash as exactly 16 lowercase hexadecimal digits.
inline std::string fnv1a_hex(uint64_t hash) {
  std::string text(16, '0');
  for (size_t i = 16; i-- > 0; hash >>= 4) text[i] = "0123456789abcdef"[hash & 0xF];
  return text;
}

}  // namespace tavolin::util
