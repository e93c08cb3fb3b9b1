#include "util/text_fingerprint.hpp"

#include <cstring>

namespace tavolin::util {
namespace {

constexpr uint64_t kP0 = 0xA0761D6478BD642FULL, kP1 = 0xE7037ED1A0B428DBULL;
constexpr uint64_t kP2 = 0x8EBC6AF09C88C6E3ULL, kP3 = 0x589965CC75374CC3ULL;

// Both halves of the 128-bit product, folded.
uint64_t folded_product(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

uint64_t text_fingerprint(std::string_view text, uint64_t seed) {
  const char* p = text.data();
  size_t left = text.size();
  uint64_t h = folded_product(seed ^ kP0, text.size() ^ kP1);
  for (; left > 16; p += 16, left -= 16) h = folded_product(load64(p) ^ kP1, load64(p + 8) ^ h);
  // The last one to sixteen bytes, zero-padded: the length is already in h.
  char tail[16] = {};
  if (left > 0) std::memcpy(tail, p, left);  // an empty view may have no data at all
  h = folded_product(load64(tail) ^ kP2, load64(tail + 8) ^ h);
  return folded_product(h ^ kP3, kP0);
}

}  // namespace tavolin::util
