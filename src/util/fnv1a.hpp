// 64-bit FNV-1a: the fingerprint of the effective-configuration text.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavolin::util {

inline constexpr uint64_t kFnv1a64Offset = 14695981039346656037ULL;
inline constexpr uint64_t kFnv1a64Prime = 1099511628211ULL;

constexpr uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t hash = kFnv1a64Offset;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1a64Prime;
  }
  return hash;
}

}  // namespace tavolin::util
