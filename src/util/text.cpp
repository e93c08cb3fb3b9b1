#include "util/text.hpp"

#include <unicode/uchar.h>

#include "util/utf8.hpp"

namespace tavolin::util {

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

bool is_alphabetic_or_numeric(char32_t cp) {
  const UChar32 c = static_cast<UChar32>(cp);
  if (u_isUAlphabetic(c)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_white_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!is_white_space(next_code_point(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_white_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t next = start;
    const char32_t cp = next_code_point(text, next);
    if (next != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white(std::string_view text) { return trim_white_end(trim_white_start(text)); }

std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> words;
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
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string_view trim_quotes(std::string_view text) {
  size_t start = text.find_first_not_of("\"'");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of("\"'") - start + 1);
}

}  // namespace tavolin::util
