// Which bytes make up a word, for the scanners that test word boundaries
// byte by byte: one table per meaning, so "word" means the same in every
// caller and never depends on the process's locale (no <cctype> call: those
// follow the locale CPython sets at start).
#pragma once

#include <array>

namespace tavolin::util {
namespace word_bytes_detail {

constexpr std::array<bool, 256> word_table(bool with_dollar) {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               (with_dollar && c == '$');
  return table;
}

inline constexpr std::array<bool, 256> kAsciiWord = word_table(false);
inline constexpr std::array<bool, 256> kScriptWord = word_table(true);

}  // namespace word_bytes_detail

// [A-Za-z0-9_]; false for every byte of 0x80 and above.
constexpr bool is_ascii_word_byte(unsigned char c) { return word_bytes_detail::kAsciiWord[c]; }
constexpr bool is_ascii_word_byte(char c) { return is_ascii_word_byte(static_cast<unsigned char>(c)); }

// [A-Za-z0-9_] or any byte of 0x80 and above: a byte that may belong to a
// word character once the text is decoded, whatever that character is; the
// scanners that leave non-ASCII text to a pattern's Unicode \w widen their
// windows by it.
constexpr bool may_be_word_byte(unsigned char c) { return c >= 0x80 || is_ascii_word_byte(c); }
constexpr bool may_be_word_byte(char c) { return may_be_word_byte(static_cast<unsigned char>(c)); }

// [A-Za-z0-9_$]: a byte of a JavaScript-family identifier, where `$` is a letter.
constexpr bool is_script_word_byte(unsigned char c) { return word_bytes_detail::kScriptWord[c]; }
constexpr bool is_script_word_byte(char c) { return is_script_word_byte(static_cast<unsigned char>(c)); }

}  // namespace tavolin::util
