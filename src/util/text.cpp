/*
 * Classifies code points through ICU's property tables and builds trimming, word splitting and
 * quoting of UTF-8 on those tests. The scans work alike: next_code_point decodes at a byte index
 * and moves it past the character, so the index before and after frames its bytes. Trimming and
 * splitting return views into the caller's text, which must outlive them.
 */
#include "util/text.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/utf8.hpp"

namespace tavolin::util {

// Below 0x80 the answer is the Unicode table's, without asking it: scans of
// long ASCII texts ask once per byte.
bool is_white_space(char32_t cp) {
  // The range 0x09 to 0x0D takes in tab, line feed, vertical tab, form feed and carriage return.
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

bool is_alphabetic_or_numeric(char32_t cp) {
  const UChar32 c = static_cast<UChar32>(cp);
  if (u_isUAlphabetic(c)) return true;
  const int8_t type = u_charType(c);
  // The Alphabetic property leaves out digits and signs such as U+00BD (one half), so the number
  // categories are asked as well.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t cp) { return u_isUUppercase(static_cast<UChar32>(cp)) != 0; }

bool starts_with_uppercase(std::string_view text) {
  size_t at = 0;
  // Decoding needs at least one byte, so the empty test must come first.
  return !text.empty() && is_uppercase(next_code_point(text, at));
}
bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)) != 0; }

namespace {

// Separators other than the space, format and private characters, and
// unassigned code points print nothing recognisable.
bool prints(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_UNASSIGNED: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return cp == U' ';
    default:
      return true;
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      // The continue belongs to the for loop: it skips the printable test below, which would add
      // the character a second time.
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (prints(cp)) {
      out.append(text.substr(start, i - start));
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(cp));
      out += escape;
    }
  }
  return out + "\"";
}

std::string_view trim_white_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    // Decodes with a copy of the index, so that i still points at the first character to keep when
    // the loop breaks.
    if (!is_white_space(next_code_point(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_white_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Goes back over at most three continuation bytes to find the lead byte, since a UTF-8
    // character has at most four bytes.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t next = start;
    const char32_t cp = next_code_point(text, next);
    // If decoding from start does not stop exactly at end, the tail is malformed and is kept: for
    // "a" followed by a stray 0x80, start falls back to the "a" and next is 1, not 2.
    if (next != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white(std::string_view text) { return trim_white_end(trim_white_start(text)); }

std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open; otherwise this is the byte where the current word began.
  size_t word_start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t next = i;
    bool white = is_white_space(next_code_point(text, next));
    if (white && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!white && word_start == std::string_view::npos) {
      word_start = i;
    }
    i = next;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string collapse_white(std::string_view text) {
  std::string out;
  for (std::string_view word : split_white(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string lf_line_ends(std::string text) {
  if (text.find("\r\n") == std::string::npos) return text;
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    // Compacts in place: kept never passes i, so no unread byte is overwritten. A "\r" without a
    // "\n" after it stays.
    text[kept++] = text[i];
  }
  text.resize(kept);
  return text;
}

std::string_view trim_quotes(std::string_view text) {
  size_t start = text.find_first_not_of("\"'");
  if (start == std::string_view::npos) return {};
  // A non-quote character was found above, so the backward search succeeds too. Inner quotes stay:
  // 'it's' gives it's.
  return text.substr(start, text.find_last_not_of("\"'") - start + 1);
}

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];  // the longest fixed form of a double needs about 330 bytes
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

bool is_one_of(std::string_view text, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

}  // namespace tavolin::util
