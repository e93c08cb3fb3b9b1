/*
 * Pins how identifiers are cut out of text, from the collecting functions with a minimum length in
 * bytes down to the pattern they are named after. The first tests fix single rules with literal
 * texts and hand-written results. The last two build random texts and run each through two routes,
 * IDENTIFIER_RE.for_each_match and the same call on IDENTIFIER_RE.regex(), which must give equal
 * matches in equal order. The random generators have constant seeds, so a failing text comes up
 * again on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "identifiers/identifiers.hpp"
#include "types/identifiers.hpp"

namespace tavolin::identifiers {
namespace {

using types::IDENTIFIER_RE;
using types::MIN_IDENTIFIER_LEN;

// Copies into an ordered set, so that comparisons and failure output do not depend on the
// iteration order of IdentifierSet.
std::set<std::string> sorted(const types::IdentifierSet& s) { return {s.begin(), s.end()}; }

TEST(IdentifierSet, KeepsMatchesOfAtLeastTwoBytes) {
  struct Case {
    std::string text;
    std::set<std::string> expected;
  };
  // Some literals are split after a hex escape because the next character is itself a hex digit:
  // written in one piece, "\xA9" and "1" would be read as a single longer escape.
  const Case cases[] = {
      {"a", {}},
      {"ab abc _a", {"ab", "abc", "_a"}},
      {"9lives", {"lives"}},                         // a digit cannot start one
      {"x_\xC3\xA9" "1", {"x_\xC3\xA9" "1"}},        // x_é1: one identifier of 5 bytes
      {"\xC3\xA9", {}},                              // a lone é
      {"foo.bar_baz", {"foo", "bar_baz"}},
      {"foo foo(foo)", {"foo"}},                     // repeats collapse
      {"cafe\xCC\x81 x", {"cafe\xCC\x81"}},          // a combining mark continues the word
      {"a\xE2\x80\xBF" "b", {"a\xE2\x80\xBF" "b"}},  // U+203F, connector punctuation
      {"ab\xFF" "cd", {"ab", "cd"}},                 // invalid UTF-8 ends a word
  };
  for (const Case& c : cases) EXPECT_EQ(sorted(identifier_set(c.text, MIN_IDENTIFIER_LEN)), c.expected) << c.text;
}

TEST(IdentifierSet, MinimumLengthIsTheCallers) {
  EXPECT_EQ(MIN_IDENTIFIER_LEN, 2u);
  EXPECT_EQ(FRAGMENT_MIN_LEN, 3u);
  EXPECT_EQ(sorted(identifier_set("ab abc abcd", 3)), (std::set<std::string>{"abc", "abcd"}));
  // With a minimum of 3, fn, x and y2 all drop out; with 2 in the next check only x does.
  EXPECT_EQ(sorted(identifier_set("fn foo_bar(x, y2)", 3)), (std::set<std::string>{"foo_bar"}));
  EXPECT_EQ(sorted(identifier_set("fn foo_bar(x, y2)", 2)), (std::set<std::string>{"fn", "foo_bar", "y2"}));
  EXPECT_EQ(sorted(identifier_set("_x", 2)), (std::set<std::string>{"_x"}));
}

TEST(IdentifierSet, LengthIsCountedInBytes) {
  // "aé": two characters, three bytes.
  EXPECT_EQ(sorted(identifier_set("a\xC3\xA9", 3)), (std::set<std::string>{"a\xC3\xA9"}));
  // A leading non-ASCII letter is skipped; the identifier starts after it.
  EXPECT_EQ(sorted(identifier_set("\xC3\xA9" "abc", 3)), (std::set<std::string>{"abc"}));
  // The minimum is 1 here, so length cannot be the cause of the empty result: neither a digit nor
  // a CJK character starts an identifier.
  EXPECT_TRUE(identifier_set("123 \xE4\xB8\xAD\xE6\x96\x87 !!", 1).empty());
  EXPECT_TRUE(identifier_set("", 3).empty());
}

TEST(IdentifierList, KeepsRepeatsInTextOrder) {
  EXPECT_EQ(identifier_list("a.b.abc.abc", 3), (std::vector<std::string>{"abc", "abc"}));
  EXPECT_EQ(sorted(identifier_set("a.b.abc.abc", 3)), (std::set<std::string>{"abc"}));
  EXPECT_EQ(identifier_list("zeta alpha zeta xy", 3), (std::vector<std::string>{"zeta", "alpha", "zeta"}));
  EXPECT_TRUE(identifier_list("", 3).empty());
}

TEST(IdentifierList, KeepLongMatchAdvancesPastShortOnes) {
  std::string_view text = "ab abcd x efgh";
  // Carries the position from call to call. The first call passes over "ab" and returns the word
  // at bytes 3 to 6, the second resumes behind it and passes over "x". Once the text is used up,
  // further calls keep returning nullopt.
  size_t from = 0;
  EXPECT_EQ(keep_long_match(text, from, 3), "abcd");
  EXPECT_EQ(keep_long_match(text, from, 3), "efgh");
  EXPECT_EQ(keep_long_match(text, from, 3), std::nullopt);
  EXPECT_EQ(keep_long_match(text, from, 3), std::nullopt);
}

TEST(IdentifierPattern, MatchesAreMaximalAndInOrder) {
  std::vector<std::string> seen;
  // The pattern itself has no minimum length, so the lone z of "3z" is reported although
  // identifier_set would drop it at MIN_IDENTIFIER_LEN.
  IDENTIFIER_RE.for_each_match("x1 = y_2 + 3z", [&](std::string_view m) { seen.emplace_back(m); });
  EXPECT_EQ(seen, (std::vector<std::string>{"x1", "y_2", "z"}));
}

TEST(IdentifierPattern, ScanAgreesWithThePatternOnMixedText) {
  // ASCII words, digits and punctuation next to letters, marks, joiners,
  // connectors, CJK, emoji, stray continuation bytes and truncated sequences.
  const std::vector<std::string> pieces = {
      "a", "Zq", "_", "9", "x1", " ", ".", "(", "\n", "\xC3\xA9", "\xCC\x81", "\xE2\x80\x8D", "\xE2\x80\xBF",
      "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\x80", "\xFF", "\xC3", "\xE2\x80", "\xD9\xA3", "\xEF\xBC\xA1"};
  std::mt19937 rng(5);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Pieces are joined without separators, so neighbours can combine: "\xC3" followed by "\x80"
    // becomes one valid character, while either alone is invalid.
    for (size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    std::vector<std::string> scanned, matched;
    IDENTIFIER_RE.for_each_match(text, [&](std::string_view m) { scanned.emplace_back(m); });
    IDENTIFIER_RE.regex().for_each_match(text, [&](const util::RegexMatch& m) { matched.emplace_back(m.text(text)); });
    ASSERT_EQ(scanned, matched) << text;
  }
}

TEST(IdentifierPattern, ScanAgreesWithThePatternAcrossBlocksOfBytes) {
  // Words running over 64-byte boundaries, texts ending mid-word, on a
  // boundary and just past one, and non-ASCII bytes at either side of one.
  const std::vector<std::string> pieces = {"a", "Zq", "_", "9", "x1", "abcdefghijklmnop", "0x1F", " ", ".",
                                           "\n", "\xC3\xA9", "\xCC\x81", "\xE4\xB8\xAD", "\xFF", std::string(70, 'w')};
  // The piece of 70 w's is longer than 64 bytes, so it crosses a boundary wherever it lands in the
  // text.
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), length(0, 120);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    // For a text of 150 bytes the cuts are 150, 128 and 129. A cut beyond the end, as for exactly
    // 128 bytes, is clamped by substr, and a cut may fall inside a multi-byte character.
    for (const size_t cut : {text.size(), text.size() / 64 * 64, text.size() / 64 * 64 + 1}) {
      // The part is a view into the longer text, so behind its end there may be more word bytes
      // rather than a terminator; a scan that read too far could return a longer match than the
      // pattern does.
      const std::string_view part = std::string_view(text).substr(0, cut);
      std::vector<std::string> scanned, matched;
      IDENTIFIER_RE.for_each_match(part, [&](std::string_view m) { scanned.emplace_back(m); });
      IDENTIFIER_RE.regex().for_each_match(part, [&](const util::RegexMatch& m) { matched.emplace_back(m.text(part)); });
      ASSERT_EQ(scanned, matched) << part;
    }
  }
}

}  // namespace
}  // namespace tavolin::identifiers
