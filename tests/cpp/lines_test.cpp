// The two ways texts are cut into lines.
#include <gtest/gtest.h>

#include "util/lines.hpp"

namespace tavolin::util {
namespace {

using Lines = std::vector<std::string_view>;

// A carriage return is dropped only right before a newline, so "b\rc" stays one line. An empty
// text has no lines, and line_count agrees with the split.
TEST(Lines, TheLineIteratorDropsCarriageReturnsAndAFinalEmptyLine) {
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a"), (Lines{"a"}));
  EXPECT_EQ(split_lines("a\n"), (Lines{"a"}));
  EXPECT_EQ(split_lines("a\r\n\nb\rc"), (Lines{"a", "", "b\rc"}));
  EXPECT_EQ(split_lines("\n\n"), (Lines{"", ""}));
  EXPECT_EQ(line_count("a\nb"), 2u);
  EXPECT_EQ(line_count("a\nb\n"), 2u);
  EXPECT_EQ(line_count(""), 0u);
}

// Gives one piece more than there are newlines, so joining the pieces with newlines restores the
// text.
TEST(Lines, TheSplitKeepsEveryByteAndTheFinalPiece) {
  EXPECT_EQ(split_at_newlines(""), (Lines{""}));
  EXPECT_EQ(split_at_newlines("a\n"), (Lines{"a", ""}));
  EXPECT_EQ(split_at_newlines("a\r\nb"), (Lines{"a\r", "b"}));
}

}  // namespace
}  // namespace tavolin::util
