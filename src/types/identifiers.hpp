// The identifier pattern shared by the fragment identifier sets and the term
// extraction of later stages (identifiers/ runs it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "resource/limits.hpp"
#include "util/regex.hpp"

namespace tavolin::types {

// Minimum length in UTF-8 bytes of an identifier kept in a fragment's set.
inline constexpr size_t MIN_IDENTIFIER_LEN = resource::kMinLengthSettings.identifier_min_len;

// `[A-Za-z_]\w*` with Unicode word characters: the first character is an ASCII
// letter or "_", the rest may be any letter, mark, decimal digit or connector.
// Compiled once per process on first use, then shared read-only.
class IdentifierPattern {
 public:
  const util::Regex& regex() const;

  // Every match, left to right, not overlapping, each as long as possible.
  // ASCII words are scanned here; a word that runs into a non-ASCII byte is
  // left to the pattern, which alone knows the Unicode classes.
  template <class OnMatch>
  void for_each_match(std::string_view text, OnMatch&& on_match) const {
    const size_t size = text.size();
    for (size_t at = 0; at < size;) {
      if (kAsciiClass[static_cast<unsigned char>(text[at])] != kStart) {
        ++at;
        continue;
      }
      size_t end = at + 1;
      while (end < size && kAsciiClass[static_cast<unsigned char>(text[end])] != kOther) ++end;
      if (end < size && static_cast<unsigned char>(text[end]) >= 0x80) end = pattern_match_end(text, at);
      if (end == 0) return;
      on_match(text.substr(at, end - at));
      at = end;
    }
  }

 private:
  // The end of the pattern's match at `start`, 0 when it gives none.
  size_t pattern_match_end(std::string_view text, size_t start) const;

  static constexpr uint8_t kOther = 0, kStart = 1, kContinue = 2;
  static constexpr std::array<uint8_t, 256> kAsciiClass = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = kStart;
    for (int c = '0'; c <= '9'; ++c) table[c] = kContinue;
    table['_'] = kStart;
    return table;
  }();
};
inline constexpr IdentifierPattern IDENTIFIER_RE{};

}  // namespace tavolin::types
