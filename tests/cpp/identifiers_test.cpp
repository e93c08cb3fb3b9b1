#include <gtest/gtest.h>

#include <set>
#include <string>

#include "types/identifiers.hpp"

namespace tavolin::types {
namespace {

std::set<std::string> sorted(const std::unordered_set<std::string>& s) { return {s.begin(), s.end()}; }

TEST(IdentifierSet, KeepsMatchesOfAtLeastTwoBytes) {
  struct Case {
    std::string text;
    std::set<std::string> expected;
  };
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
  for (const Case& c : cases) EXPECT_EQ(sorted(identifier_set(c.text)), c.expected) << c.text;
}

TEST(IdentifierSet, MinimumLengthIsTheCallers) {
  EXPECT_EQ(MIN_IDENTIFIER_LEN, 2u);
  EXPECT_EQ(sorted(identifier_set("ab abc abcd", 3)), (std::set<std::string>{"abc", "abcd"}));
}

TEST(IdentifierPattern, MatchesAreMaximalAndInOrder) {
  std::vector<std::string> seen;
  IDENTIFIER_RE.for_each_match("x1 = y_2 + 3z", [&](std::string_view m) { seen.emplace_back(m); });
  EXPECT_EQ(seen, (std::vector<std::string>{"x1", "y_2", "z"}));
}

}  // namespace
}  // namespace tavolin::types
