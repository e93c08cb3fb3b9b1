/*
 * Pins down the text helpers at their edges: repairing and validating UTF-8, trimming and
 * splitting at Unicode white space, lower-casing, cutting at commas and printing doubles. Most
 * tests are small tables of input and expected output. Where an ASCII answer could drift from
 * Unicode's, ICU or a rule written out in the test serves as the reference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <unicode/uchar.h>

#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::util {
namespace {

// E2 82 is a valid start of a three-byte character, so the two bytes share one replacement. 80
// cannot follow F0, nor A0 follow ED, so there each byte gets its own. A replacement character
// already in the input stays as it is.
TEST(LossyUtf8, OneReplacementPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"plain \xC3\xA9", "plain \xC3\xA9"},
                                         {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},
                                         {"\xF0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         {"\xEF\xBF\xBD\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         {"", ""}}) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.expected);
    EXPECT_EQ(lossy_utf8_moved(std::string(c.bytes)), c.expected);
  }
  // Valid text given up keeps its buffer: a large output is never held twice.
  std::string large(1 << 20, 'a');
  // The pointer is taken before the move. A megabyte is far too long for a string's inline buffer,
  // so an equal pointer afterwards proves that nothing was copied.
  const char* buffer = large.data();
  EXPECT_EQ(lossy_utf8_moved(std::move(large)).data(), buffer);
}

// Places 0 to 20 put the sequence at each offset within a 16-byte block, and at both ends of the
// text.
TEST(ValidUtf8, AtEveryPlaceOfTheAsciiRuns) {
  const std::string ascii(20, 'a');
  for (size_t at = 0; at <= ascii.size(); ++at) {
    const std::string before = ascii.substr(0, at), after = ascii.substr(at);
    EXPECT_TRUE(is_valid_utf8(before + "\xC3\xA9" + after)) << at;
    EXPECT_TRUE(is_valid_utf8(before + "\xF0\x9F\x98\x80" + after)) << at;
    EXPECT_FALSE(is_valid_utf8(before + "\xE9" + after)) << at;        // a Latin-1 byte
    EXPECT_FALSE(is_valid_utf8(before + "\xC0\xAF" + after)) << at;    // overlong
    EXPECT_FALSE(is_valid_utf8(before + "\xED\xA0\x80" + after)) << at;  // surrogate
    EXPECT_FALSE(is_valid_utf8(before + "\xE2\x82")) << at;           // cut at the end
  }
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(TrimWhite, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white("\u00A0\t a b \u3000\n"), "a b");
  EXPECT_EQ(trim_white_start("  x "), "x ");
  EXPECT_EQ(trim_white_end(" x\u2029"), " x");
  EXPECT_EQ(trim_white("\u200Bx"), "\u200Bx");  // zero-width space is no white space
  EXPECT_EQ(trim_white(" \u0085 "), "");
}

// The control characters are where a short list easily goes wrong: 0x0B is white space in Unicode,
// 0x1C is not.
TEST(WhiteSpace, AsciiAnswersAreTheUnicodeTablesOwn) {
  for (char32_t cp = 0; cp < 0x80; ++cp)
    EXPECT_EQ(is_white_space(cp), u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0) << static_cast<int>(cp);
}

TEST(UnicodeLower, AsciiAndFullMappings) {
  std::string every_ascii;
  for (int c = 1; c < 128; ++c) every_ascii.push_back(static_cast<char>(c));
  std::string expected = every_ascii;
  for (char& c : expected) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  EXPECT_EQ(unicode_lower(every_ascii), expected);
  EXPECT_EQ(unicode_lower(".PY"), ".py");
  EXPECT_EQ(unicode_lower("\u00C0B"), "\u00E0b");
  EXPECT_EQ(unicode_lower("\u0130"), "i\u0307");      // one code point to two
  // Sigma's lower case depends on its place: at the end of a word it is U+03C2, elsewhere U+03C3,
  // so mapping one code point at a time would fail here.
  EXPECT_EQ(unicode_lower("\u039F\u03A3"), "\u03BF\u03C2");  // final sigma
}

TEST(SplitWhite, WordsBetweenRunsOfUnicodeWhiteSpace) {
  EXPECT_EQ(split_white("  Group \u00A0as\tG  "), (std::vector<std::string_view>{"Group", "as", "G"}));
  EXPECT_EQ(split_white("\u3000x"), (std::vector<std::string_view>{"x"}));
  EXPECT_TRUE(split_white(" \n ").empty());
  EXPECT_TRUE(split_white("").empty());
}

// A list with n commas gives n + 1 pieces, so even the empty list yields one empty piece. Blanks
// are kept, and trimming is left to the caller.
TEST(CommaPieces, EveryPieceInOrderEmptyOnesIncluded) {
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"a, b", {"a", " b"}}, {"a,,b", {"a", "", "b"}}, {"", {""}}, {",", {"", ""}}, {"one", {"one"}},
  };
  for (const auto& [list, expected] : cases) {
    std::vector<std::string_view> pieces;
    for_each_comma_piece(list, [&](std::string_view piece) { pieces.push_back(piece); });
    EXPECT_EQ(pieces, expected) << list;
  }
}

// 1e20 and 0.0000001 are values that the usual shortest formatting would write with an exponent.
TEST(PlainDecimal, ShortestDigitsWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},         {0.6, "0.6"},     {0.0000001, "0.0000001"}, {1e20, "100000000000000000000"},
      {-0.5, "-0.5"},     {0.0, "0"},       {std::nan(""), "NaN"},    {INFINITY, "inf"},
      {-INFINITY, "-inf"}, {123.25, "123.25"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(plain_decimal(value), text);
}

}  // namespace
}  // namespace tavolin::util
