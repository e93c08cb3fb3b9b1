// Small UTF-8 helpers shared by the readers and the tokenizer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavolin::util {

// Plain ASCII: no byte above 0x7F. Read 32 bytes a step, since scanners ask
// it of every fragment before taking their ASCII road.
bool is_ascii(std::string_view text);

// The first "A" to "Z" at or after `from` in ASCII text, or its size; eight
// bytes a step, since most bytes of code are no upper-case letter.
size_t first_ascii_upper(std::string_view text, size_t from);

// Strict validity: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Decodes the code point at text[i] of valid UTF-8 and sets `length` to its
// byte length. Callers guarantee i < text.size().
inline char32_t decode_utf8_at(std::string_view text, size_t i, size_t& length) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) { length = 1; return c; }
  if (c < 0xE0) { length = 2; return ((c & 0x1F) << 6) | (b(1) & 0x3F); }
  if (c < 0xF0) { length = 3; return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); }
  length = 4;
  return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// The text with every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart); valid input is copied unchanged.
std::string lossy_utf8(std::string_view bytes);
// lossy_utf8 of bytes that are given up: valid UTF-8 is moved, not copied (a
// large output is then held once).
std::string lossy_utf8_moved(std::string&& bytes);

// Calls `on_code_point(cp)` for each code point of `text`, U+FFFD standing for
// each ill-formed subpart.
template <class OnCodePoint>
void for_each_code_point(std::string_view text, OnCodePoint&& on_code_point);

char32_t next_code_point(std::string_view text, size_t& i);

template <class OnCodePoint>
void for_each_code_point(std::string_view text, OnCodePoint&& on_code_point) {
  for (size_t i = 0; i < text.size();) on_code_point(next_code_point(text, i));
}

}  // namespace tavolin::util
