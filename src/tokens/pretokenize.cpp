#include "tokens/pretokenize.hpp"

#include <unicode/uchar.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The classes of the ASCII characters, as classify_code_point gives them (the
// only ASCII letters are A-Z and a-z, the only numbers 0-9, and no ASCII
// character is a mark), as a constant the hot loops read without a guard.
constexpr std::array<uint8_t, 128> kAsciiClasses = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    uint8_t flags = 0;
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) flags |= kSpace;
    if (c == '\r' || c == '\n') flags |= kNewline;
    if (c == '/') flags |= kSlash;
    if (c >= 'A' && c <= 'Z') flags |= kUpperish | kLetter;
    if (c >= 'a' && c <= 'z') flags |= kLowerish | kLetter;
    if (c >= '0' && c <= '9') flags |= kNumber;
    t[c] = flags;
  }
  return t;
}();

const std::array<uint8_t, 128>& ascii_classes() { return kAsciiClasses; }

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

// The piece at `pos` when every character that decides it is ASCII, the
// common case in source code; 0 when a byte of 0x80 or above would take part,
// which the general matcher below then decides. It follows the same steps as
// the general matcher, simplified by what ASCII classes allow: no ASCII
// character is both upper- and lowercase, so a word is an uppercase run then
// a lowercase run, whichever alternative matches it.
size_t ascii_piece_end(std::string_view text, size_t pos) {
  const std::array<uint8_t, 128>& cls = ascii_classes();
  const size_t size = text.size();
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // End of the run from i of ASCII characters carrying one of `flags`; 0 when
  // it stops at a byte of 0x80 or above.
  auto run = [&](size_t i, uint8_t flags) -> size_t {
    while (i < size) {
      unsigned char b = byte(i);
      if (b >= 0x80) return 0;
      if (!(cls[b] & flags)) break;
      ++i;
    }
    return i;
  };
  // [A-Z]*[a-z]* from a letter at i, then the optional contraction.
  auto word = [&](size_t i) -> size_t {
    size_t j = run(i, kUpperish);
    if (!j) return 0;
    size_t k = run(j, kLowerish);
    if (!k) return 0;
    return after_contraction(Scanner(text), k);
  };

  unsigned char b0 = byte(pos);
  if (b0 >= 0x80) return 0;
  uint8_t f0 = cls[b0];
  if (f0 & kLetter) return word(pos);
  if (f0 & kNumber) {  // \p{N}{1,3}
    size_t end = pos + 1;
    for (int n = 1; n < 3 && end < size; ++n, ++end) {
      unsigned char b = byte(end);
      if (b >= 0x80) return 0;
      if (!(cls[b] & kNumber)) break;
    }
    return end;
  }
  if (!(f0 & kNewline) && pos + 1 < size) {  // a prefix character before a word
    unsigned char b1 = byte(pos + 1);
    if (b1 >= 0x80) return 0;
    if (cls[b1] & kLetter) return word(pos + 1);
  }
  //  ?[^\s\p{L}\p{N}]+[\r\n/]*
  constexpr uint8_t kNotPunct = kSpace | kLetterOrNumber;
  size_t start = (b0 == ' ' && pos + 1 < size) ? pos + 1 : pos;
  for (;;) {
    size_t end = start;
    while (end < size) {
      unsigned char b = byte(end);
      if (b >= 0x80) return 0;
      if (cls[b] & kNotPunct) break;
      ++end;
    }
    if (end > start) {
      while (end < size && (text[end] == '\r' || text[end] == '\n' || text[end] == '/')) ++end;
      return end;
    }
    if (start == pos) break;
    start = pos;
  }
  // Whitespace: \s*[\r\n]+ | \s+(?!\S) | \s+
  size_t run_end = pos, last_newline_end = 0;
  while (run_end < size) {
    unsigned char b = byte(run_end);
    if (b >= 0x80) return 0;
    uint8_t f = cls[b];
    if (!(f & kSpace)) break;
    ++run_end;
    if (f & kNewline) last_newline_end = run_end;
  }
  if (last_newline_end) return last_newline_end;
  if (run_end == size) return run_end;
  if (run_end - 1 > pos) return run_end - 1;
  return run_end > pos ? run_end : pos + 1;
}

}  // namespace

size_t next_piece_end(std::string_view text, size_t pos) {
  if (size_t end = ascii_piece_end(text, pos)) return end;
  return next_piece_end_general(text, pos);
}

size_t next_piece_end_general(std::string_view text, size_t pos) {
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

namespace tavolin::tokens {

void PieceWalker::classify(size_t base) {
  base_ = base;
  const char* p = text_.data() + base;
  size_t available = text_.size() - base;
  char padded[64];
  if (available < 64) {  // bytes past the text read as high: a piece reaching them goes to next_piece_end
    std::memset(padded, 0x80, sizeof padded);
    std::memcpy(padded, p, available);
    p = padded;
  }
  Masks m;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto bits = [&](__m128i lanes) {
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(lanes))} << (16 * k);
    };
    // Signed compares: bytes of 0x80 and above are negative and fall in no range.
    auto range = [&](char lo, char hi) {
      return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                           _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    auto equal = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i blank = equal(' ');
    __m128i newline = _mm_or_si128(equal('\n'), equal('\r'));
    m.high |= bits(v);
    m.upper |= bits(range('A', 'Z'));
    m.lower |= bits(range('a', 'z'));
    m.digit |= bits(range('0', '9'));
    m.space |= bits(_mm_or_si128(blank, range('\t', '\r')));
    m.blank |= bits(blank);
    m.newline |= bits(newline);
    m.tail |= bits(_mm_or_si128(newline, equal('/')));
    m.apostrophe |= bits(equal('\''));
  }
#else
  for (int i = 0; i < 64; ++i) {
    unsigned char b = static_cast<unsigned char>(p[i]);
    uint64_t bit = uint64_t{1} << i;
    if (b >= 0x80) {
      m.high |= bit;
      continue;
    }
    uint8_t f = kAsciiClasses[b];
    if (f & kUpperish) m.upper |= bit;
    if (f & kLowerish) m.lower |= bit;
    if (f & kNumber) m.digit |= bit;
    if (f & kSpace) m.space |= bit;
    if (b == ' ') m.blank |= bit;
    if (f & kNewline) m.newline |= bit;
    if (f & (kNewline | kSlash)) m.tail |= bit;
    if (b == '\'') m.apostrophe |= bit;
  }
#endif
  masks_ = m;
  find_starts();
}

// The starts of the pieces in the window, given that one starts at its first
// byte, from what the pattern makes of ASCII text:
// - a word (an uppercase run, then a lowercase run) starts at its first letter
//   after a non-letter, or at an uppercase letter after a lowercase one; the
//   character before it starts the piece instead when it is a prefix: a space
//   other than a newline, or a lone punctuation character that no blank
//   before it takes;
// - a run of digits starts a piece;
// - a run of punctuation starts a piece unless a blank just before it does
//   (" ?"); the newlines right after it are its tail;
// - a run of whitespace (less such a tail) starts a piece, its last space
//   other than a newline starts one (\s+(?!\S), or the prefix of what
//   follows), and so does the first of two or more spaces after its last
//   newline (\s*[\r\n]+ ends at that newline);
// - a contraction after a word belongs to the word: the piece after it starts
//   where it ends.
// The starts are settled only up to the first byte that the steps cannot see
// or judge: a high byte or the window's last byte (and the whitespace run just
// before it, which may go on), a slash after a newline (a tail may take it),
// a fourth digit in a row, a contraction too close to that end.
void PieceWalker::find_starts() {
  const Masks& m = masks_;
  auto prev = [](uint64_t x) { return x << 1; };  // bit i: the byte before i is in x
  const uint64_t letter = m.upper | m.lower;
  const uint64_t punct = ~(letter | m.digit | m.space | m.high);
  const uint64_t nonspace_space = m.space & ~m.newline;

  size_t settled = static_cast<size_t>(std::countr_zero(m.high | (uint64_t{1} << 63)));
  if (settled > 0 && ((m.space >> (settled - 1)) & 1)) {
    uint64_t run_starts = m.space & ~prev(m.space) & ((uint64_t{1} << settled) - 1);
    settled = 63 - static_cast<size_t>(std::countl_zero(run_starts));
  }
  if (uint64_t slash = m.tail & ~m.newline & prev(m.newline)) settled = std::min(settled, static_cast<size_t>(std::countr_zero(slash)));
  if (uint64_t fourth = m.digit & prev(m.digit) & prev(prev(m.digit)) & prev(prev(prev(m.digit))))
    settled = std::min(settled, static_cast<size_t>(std::countr_zero(fourth)));

  const uint64_t punct_starts = punct & ~prev(punct) & ~prev(m.blank);
  const uint64_t prefix = nonspace_space | punct_starts;
  const uint64_t tail_starts = m.newline & prev(punct);
  const uint64_t tails = m.newline & ~(m.newline + tail_starts);
  const uint64_t white = m.space & ~tails;
  const uint64_t white_newlines = m.newline & ~tails;

  uint64_t starts = 1;
  starts |= letter & ~prev(letter) & ~prev(prefix);
  starts |= m.upper & prev(m.lower);
  starts |= m.digit & ~prev(m.digit);
  starts |= punct_starts;
  starts |= white & ~prev(white);
  starts |= white & ~white_newlines & ~(white >> 1);
  for (uint64_t left = white_newlines; left;) {  // runs of whitespace with newlines
    size_t first = static_cast<size_t>(std::countr_zero(left));
    size_t end = std::min<size_t>(64, first + static_cast<size_t>(std::countr_zero(~white >> first)));
    uint64_t run = (end == 64 ? ~uint64_t{0} : (uint64_t{1} << end) - 1) & ~((uint64_t{1} << first) - 1);
    size_t after_last = 64 - static_cast<size_t>(std::countl_zero(white_newlines & run));
    if (after_last + 1 < end) starts |= uint64_t{1} << after_last;
    left &= ~run;
  }
  size_t contraction_end = 0;
  for (uint64_t left = m.apostrophe & prev(letter); left; left &= left - 1) {
    size_t at = static_cast<size_t>(std::countr_zero(left));
    if (at == contraction_end) continue;  // the letter before it ends a contraction, not a word
    if (at + 2 >= settled) {  // its letters are not all settled
      settled = std::min(settled, at);
      break;
    }
    size_t end = after_contraction(Scanner(text_), base_ + at) - base_;
    if (end == at) continue;
    starts &= ~(((uint64_t{1} << end) - 1) & ~((uint64_t{1} << at) - 1));
    starts |= uint64_t{1} << end;
    contraction_end = end;
  }
  starts_ = starts;
  settled_ = settled;
}

// The steps of ascii_piece_end on the masks: a run's end is the first bit
// outside its class, and a run that reaches the window's end or stops at a
// high byte leaves the piece undecided here (0). The window offset is below
// kLookahead, so the byte after it is in the window too.
size_t PieceWalker::window_end(size_t off) const {
  constexpr size_t kUndecided = 64;  // no piece ends there: a run that far reaches the window's end
  const Masks& m = masks_;
  const uint64_t letter = m.upper | m.lower;
  auto has = [](uint64_t mask, size_t i) { return (mask >> i) & 1; };
  auto run = [&](uint64_t mask, size_t i) -> size_t {  // i < 64
    uint64_t outside = ~mask >> i;
    if (!outside) return kUndecided;
    size_t end = i + static_cast<size_t>(std::countr_zero(outside));
    return has(m.high, end) ? kUndecided : end;
  };
  auto word = [&](size_t i) -> size_t {  // [A-Z]*[a-z]* from a letter, then a contraction
    size_t j = run(m.upper, i);
    if (j == kUndecided) return 0;
    size_t k = run(m.lower, j);
    if (k == kUndecided) return 0;
    if (has(m.apostrophe, k)) return after_contraction(Scanner(text_), base_ + k) - base_;
    return k;
  };

  if (has(m.high, off)) return 0;
  if (has(letter, off)) return word(off);
  if (has(m.digit, off)) {  // \p{N}{1,3}
    size_t n = static_cast<size_t>(std::countr_zero((~m.digit >> off) | 8));
    if (n < 3 && has(m.high, off + n)) return 0;
    return off + n;
  }
  if (!has(m.newline, off)) {  // a prefix character before a word
    if (has(m.high, off + 1)) return 0;
    if (has(letter, off + 1)) return word(off + 1);
  }
  //  ?[^\s\p{L}\p{N}]+[\r\n/]*
  const uint64_t punct = ~(m.space | letter | m.digit | m.high);
  size_t start = has(m.blank, off) ? off + 1 : off;
  if (has(punct, start)) {
    size_t end = run(punct, start);
    if (end == kUndecided) return 0;
    end = run(m.tail, end);
    return end == kUndecided ? 0 : end;
  }
  // Whitespace (the first byte is one): \s*[\r\n]+ | \s+(?!\S) | \s+
  size_t end = run(m.space, off);
  if (end == kUndecided) return 0;
  uint64_t newlines = m.newline & ((uint64_t{1} << end) - 1) & ~((uint64_t{1} << off) - 1);
  if (newlines) return 64 - static_cast<size_t>(std::countl_zero(newlines));
  if (end - 1 > off) return end - 1;
  return end;
}

}  // namespace tavolin::tokens
