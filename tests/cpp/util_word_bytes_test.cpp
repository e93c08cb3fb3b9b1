#include "util/word_bytes.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

namespace tavolin::util {
namespace {

// The rules the scanners wrote out before the table, kept as the plain reference.
bool ranges_rule(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool ranges_and_dollar_rule(unsigned char c) { return ranges_rule(c) || c == '$'; }
bool ranges_or_high_rule(unsigned char c) { return c >= 0x80 || ranges_rule(c); }
bool alnum_rule(unsigned char c) { return std::isalnum(c) || c == '_'; }

TEST(WordBytes, TheTablesAreTheRulesTheyReplaceForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    EXPECT_EQ(is_ascii_word_byte(c), ranges_rule(c)) << b;
    EXPECT_EQ(is_ascii_word_byte(static_cast<char>(c)), ranges_rule(c)) << b;
    EXPECT_EQ(is_script_word_byte(c), ranges_and_dollar_rule(c)) << b;
    EXPECT_EQ(is_script_word_byte(static_cast<char>(c)), ranges_and_dollar_rule(c)) << b;
    EXPECT_EQ(may_be_word_byte(c), ranges_or_high_rule(c)) << b;
    EXPECT_EQ(may_be_word_byte(static_cast<char>(c)), ranges_or_high_rule(c)) << b;
  }
}

// The C locale is the engine's own; C.UTF-8 is the one the Python host sets
// from a UTF-8 environment. In both, isalnum is the ASCII table.
TEST(WordBytes, TheAsciiTableIsAlnumOrUnderscoreInTheCLocales) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (std::setlocale(LC_CTYPE, locale) == nullptr) continue;
    for (int b = 0; b < 256; ++b)
      EXPECT_EQ(is_ascii_word_byte(static_cast<unsigned char>(b)), alnum_rule(static_cast<unsigned char>(b)))
          << locale << " " << b;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace tavolin::util
