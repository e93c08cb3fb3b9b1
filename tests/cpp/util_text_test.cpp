#include <gtest/gtest.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::util {
namespace {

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
  }
}

TEST(TrimWhite, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white("\u00A0\t a b \u3000\n"), "a b");
  EXPECT_EQ(trim_white_start("  x "), "x ");
  EXPECT_EQ(trim_white_end(" x\u2029"), " x");
  EXPECT_EQ(trim_white("\u200Bx"), "\u200Bx");  // zero-width space is no white space
  EXPECT_EQ(trim_white(" \u0085 "), "");
}

}  // namespace
}  // namespace tavolin::util
