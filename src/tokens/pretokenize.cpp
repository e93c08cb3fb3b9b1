#include "tokens/pretokenize.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

namespace tavolin::tokens {
namespace {

// Character classes of the pattern, as bit flags.
enum : uint8_t {
  kUpperish = 1,   // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
  kLowerish = 2,   // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
  kLetter = 4,     // \p{L}
  kNumber = 8,     // \p{N}
  kSpace = 16,     // \s (White_Space)
  kNewline = 32,   // [\r\n]
  kSlash = 64,     // '/'
};

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

uint8_t classify_code_point(char32_t c) {
  uint8_t flags = is_white_space(c) ? kSpace : 0;
  if (c == '\r' || c == '\n') flags |= kNewline;
  if (c == '/') flags |= kSlash;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_TITLECASE_LETTER: flags |= kUpperish | kLetter; break;
    case U_LOWERCASE_LETTER: flags |= kLowerish | kLetter; break;
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: flags |= kUpperish | kLowerish | kLetter; break;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK: flags |= kUpperish | kLowerish; break;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: flags |= kNumber; break;
    default: break;
  }
  return flags;
}

const std::array<uint8_t, 128>& ascii_classes() {
  static const std::array<uint8_t, 128> table = [] {
    std::array<uint8_t, 128> t{};
    for (char32_t c = 0; c < 128; ++c) t[c] = classify_code_point(c);
    return t;
  }();
  return table;
}

// One decoded character: its class flags and byte length.
struct Char {
  uint8_t flags;
  uint8_t length;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text), ascii_(ascii_classes()) {}

  size_t size() const { return text_.size(); }

  Char at(size_t i) const {
    unsigned char b = static_cast<unsigned char>(text_[i]);
    if (b < 0x80) return {ascii_[b], 1};
    return decode_non_ascii(i, b);
  }

  // End of the run of characters from `i` that all carry one of `flags`.
  size_t run_end(size_t i, uint8_t flags) const {
    while (i < size()) {
      Char c = at(i);
      if (!(c.flags & flags)) break;
      i += c.length;
    }
    return i;
  }

  char byte(size_t i) const { return text_[i]; }

 private:
  // Invalid UTF-8 reads as a one-byte character of no class.
  Char decode_non_ascii(size_t i, unsigned char b) const {
    size_t need;
    char32_t min;
    if (b >= 0xC2 && b < 0xE0) need = 1, min = 0x80;
    else if (b >= 0xE0 && b < 0xF0) need = 2, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) need = 3, min = 0x10000;
    else return {0, 1};
    if (i + need >= text_.size()) return {0, 1};
    char32_t cp = b & (0x3F >> need);
    for (size_t k = 1; k <= need; ++k) {
      unsigned char d = static_cast<unsigned char>(text_[i + k]);
      if ((d & 0xC0) != 0x80) return {0, 1};
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 1};
    return {classify_code_point(cp), static_cast<uint8_t>(need + 1)};
  }

  std::string_view text_;
  const std::array<uint8_t, 128>& ascii_;
};

constexpr uint8_t kLetterOrNumber = kLetter | kNumber;

bool is_prefix_char(Char c) { return !(c.flags & (kNewline | kLetterOrNumber)); }

// (?i:'s|'t|'re|'ve|'m|'ll|'d)? at i: the end after the optional contraction.
size_t after_contraction(const Scanner& s, size_t i) {
  if (i >= s.size() || s.byte(i) != '\'') return i;
  auto lower = [&](size_t k) -> char {
    if (k >= s.size()) return 0;
    char c = s.byte(k);
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  char a = lower(i + 1), b = lower(i + 2);
  // U+017F LATIN SMALL LETTER LONG S folds to 's' under case-insensitive matching.
  if (a == '\xC5' && b == '\xBF') return i + 3;
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return i + 2;
  if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return i + 3;
  return i;
}

// [U]*[W]+ from i, with the backtracking of the greedy star; 0 when it fails.
size_t match_upper_star_lower_plus(const Scanner& s, size_t i) {
  size_t last_lowerish_end = 0;  // end of the last W-char inside the U-run
  size_t j = i;
  while (j < s.size()) {
    Char c = s.at(j);
    if (!(c.flags & kUpperish)) break;
    j += c.length;
    if (c.flags & kLowerish) last_lowerish_end = j;
  }
  size_t k = s.run_end(j, kLowerish);
  if (k > j) return k;                 // W+ continues right after the U-run
  return last_lowerish_end;            // W+ takes back the last W-char of the run
}

// [U]+[W]* from i; 0 when it fails.
size_t match_upper_plus_lower_star(const Scanner& s, size_t i) {
  size_t j = s.run_end(i, kUpperish);
  if (j == i) return 0;
  return s.run_end(j, kLowerish);
}

template <class Match>
size_t with_optional_prefix(const Scanner& s, size_t pos, Char first, Match match) {
  if (is_prefix_char(first) && pos + first.length < s.size()) {
    if (size_t end = match(s, pos + first.length)) return end;
  }
  return match(s, pos);
}

}  // namespace

size_t next_piece_end(std::string_view text, size_t pos) {
  Scanner s(text);
  Char first = s.at(pos);

  if (size_t end = with_optional_prefix(s, pos, first, match_upper_star_lower_plus)) return after_contraction(s, end);
  if (size_t end = with_optional_prefix(s, pos, first, match_upper_plus_lower_star)) return after_contraction(s, end);

  if (first.flags & kNumber) {  // \p{N}{1,3}
    size_t end = pos;
    for (int n = 0; n < 3 && end < s.size(); ++n) {
      Char c = s.at(end);
      if (!(c.flags & kNumber)) break;
      end += c.length;
    }
    return end;
  }

  //  ?[^\s\p{L}\p{N}]+[\r\n/]*
  constexpr uint8_t kNotPunct = kSpace | kLetterOrNumber;
  size_t punct_start = pos;
  if (text[pos] == ' ' && pos + 1 < s.size()) punct_start = pos + 1;
  for (size_t start : {punct_start, pos}) {
    if (start >= s.size()) continue;
    size_t end = start;
    while (end < s.size()) {
      Char c = s.at(end);
      if (c.flags & kNotPunct) break;
      end += c.length;
    }
    if (end > start) {
      while (end < s.size() && (text[end] == '\r' || text[end] == '\n' || text[end] == '/')) ++end;
      return end;
    }
  }

  // Whitespace: \s*[\r\n]+ | \s+(?!\S) | \s+
  size_t run_end = pos, last_newline_end = 0, last_char_start = pos;
  while (run_end < s.size()) {
    Char c = s.at(run_end);
    if (!(c.flags & kSpace)) break;
    last_char_start = run_end;
    run_end += c.length;
    if (c.flags & kNewline) last_newline_end = run_end;
  }
  if (last_newline_end) return last_newline_end;
  if (run_end == s.size()) return run_end;
  if (last_char_start > pos) return last_char_start;
  return run_end > pos ? run_end : pos + first.length;
}

}  // namespace tavolin::tokens
