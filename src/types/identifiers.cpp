#include "types/identifiers.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace tavolin::types {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = kOnes * 0x80;

// Eight bytes, the first in the low bits.
uint64_t load_bytes(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Over bytes below 0x80, each byte's high bit set where the byte is at least `low`.
uint64_t at_least(uint64_t bytes, uint8_t low) { return bytes + kOnes * (0x80 - low); }

uint64_t within(uint64_t bytes, uint8_t low, uint8_t high) {
  return at_least(bytes, low) & ~at_least(bytes, static_cast<uint8_t>(high + 1));
}

uint64_t equal_to(uint64_t bytes, uint8_t value) { return ~((bytes ^ (kOnes * value)) + kOnes * 0x7F); }

// The eight bytes' high bits gathered into eight bits, the first byte's lowest.
uint64_t gather_high_bits(uint64_t flags) { return ((flags & kHighBits) >> 7) * 0x0102040810204080ull >> 56; }

}  // namespace

const util::Regex& IdentifierPattern::regex() const {
  // `\w` spelled out in its Unicode sense (alphabetic, marks, decimal digits,
  // connector punctuation, joiners): the library's Unicode `\w` leaves marks
  // and connectors other than "_" out.
  static const util::Regex compiled("[A-Za-z_][\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]*");
  return compiled;
}

IdentifierPattern::BlockClasses IdentifierPattern::classify_block(std::string_view text, size_t from) {
  char padded[kBlockBytes] = {};
  const char* bytes = text.data() + from;
  if (text.size() - from < kBlockBytes) {
    std::copy(bytes, text.data() + text.size(), padded);
    bytes = padded;
  }
  BlockClasses classes{0, 0};
  for (size_t part = 0; part < kBlockBytes / 8; ++part) {
    const uint64_t raw = load_bytes(bytes + 8 * part);
    const uint64_t ascii = ~raw & kHighBits;
    const uint64_t low7 = raw & ~kHighBits;
    const uint64_t start = (within(low7 | kOnes * 0x20, 'a', 'z') | equal_to(low7, '_')) & ascii;
    const uint64_t word = start | (within(low7, '0', '9') & ascii);
    classes.start |= gather_high_bits(start) << (8 * part);
    classes.word |= gather_high_bits(word) << (8 * part);
  }
  return classes;
}

size_t IdentifierPattern::pattern_match_end(std::string_view text, size_t start) const {
  std::optional<util::RegexMatch> m = regex().find(text, start);
  return m ? m->end : 0;
}

}  // namespace tavolin::types
