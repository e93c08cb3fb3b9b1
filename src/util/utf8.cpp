/*
 * Checks, decodes and repairs UTF-8, taking ASCII in blocks where it can. is_valid_utf8 does its
 * own strict decoding, while next_code_point leaves it to ICU; lossy_utf8 returns valid text as it
 * is and otherwise goes through next_code_point. Blocks are loaded with memcpy because the text
 * may start at any address.
 */
#include "util/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace tavolin::util {

bool is_ascii(std::string_view text) {
  uint64_t high[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 32 <= text.size(); i += 32) {
    uint64_t words[4];
    std::memcpy(words, text.data() + i, 32);
    for (int k = 0; k < 4; ++k) high[k] |= words[k];
  }
  uint64_t all = high[0] | high[1] | high[2] | high[3];
  for (; i < text.size(); ++i) all |= static_cast<unsigned char>(text[i]);
  // A top bit set in any byte survives the ORs, so one test at the end covers the whole text.
  return (all & 0x8080808080808080ULL) == 0;
}

size_t first_ascii_upper(std::string_view text, size_t from) {
  // kOnes has 1 in every byte, so a product repeats a value across the word. 'A' (65) gives 218 -
  // 65 = 153 and 65 + 63 = 128, both with the top bit set; '@' gives 127 in the sum and '[' 127 in
  // the difference, so neither counts. No byte carries into its neighbour.
  constexpr uint64_t kOnes = ~uint64_t{0} / 255, kLow7 = kOnes * 127, kHigh = kOnes * 128;
  size_t i = from;
  for (;;) {
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t x;
      std::memcpy(&x, text.data() + i, 8);
      // Nonzero when a byte lies above '@' and below '[' (every byte is below 0x80).
      if ((((kOnes * (127 + '[') - (x & kLow7)) & ~x & ((x & kLow7) + kOnes * (127 - '@'))) & kHigh) != 0) break;
    }
    const size_t stop = std::min(i + 8, text.size());
    while (i < stop && !(text[i] >= 'A' && text[i] <= 'Z')) ++i;
    if (i < stop || stop == text.size()) return i;
  }
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    for (uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
    }
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) { ++i; continue; }
    size_t need;
    // The smallest code point that needs this length; it exposes overlong forms, such as C0 80 for
    // zero.
    char32_t min;
    if ((c & 0xE0) == 0xC0) { need = 1; min = 0x80; c &= 0x1F; }
    else if ((c & 0xF0) == 0xE0) { need = 2; min = 0x800; c &= 0x0F; }
    else if ((c & 0xF8) == 0xF0) { need = 3; min = 0x10000; c &= 0x07; }
    else return false;
    // Refuses a sequence cut off by the end of the text, which also keeps the reads below in
    // bounds.
    if (i + need >= n) return false;
    char32_t cp = c;
    for (size_t k = 1; k <= need; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += need + 1;
  }
  return true;
}

// Requires i < text.size(); i moves by at least one byte even on malformed input, so callers'
// loops end.
char32_t next_code_point(std::string_view text, size_t& i) {
  // A window of at most four bytes keeps ICU's 32-bit offsets valid for any text length.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + i);
  const int32_t length = static_cast<int32_t>(std::min<size_t>(4, text.size() - i));
  int32_t at = 0;
  UChar32 cp = 0;
  U8_NEXT_OR_FFFD(bytes, at, length, cp);
  i += static_cast<size_t>(at);
  return static_cast<char32_t>(cp);
}

std::string lossy_utf8_moved(std::string&& bytes) {
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return lossy_utf8(bytes);
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only a starting size: one bad byte can become the three bytes of U+FFFD.
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    const size_t start = i;
    const char32_t cp = next_code_point(bytes, i);
    if (cp == 0xFFFD && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes, start, i - start);
    }
  }
  return out;
}

}  // namespace tavolin::util
