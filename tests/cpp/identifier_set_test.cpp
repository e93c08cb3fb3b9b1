/*
 * Checks a set of words that remembers the order in which they were first added. Building it from
 * a list, inserting one by one and collecting words from a code fragment must all keep that order,
 * while equality between sets ignores it. Lookups compare whole words byte by byte, so case,
 * prefixes and longer words make a difference.
 */
#include "types/identifier_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "identifiers/identifiers.hpp"

namespace tavolin::types {
namespace {

// Copies the words in iteration order, so a comparison with a vector checks order as well as
// content.
std::vector<std::string> listed(const IdentifierSet& s) { return {s.begin(), s.end()}; }

TEST(IdentifierSetType, KeepsFirstOfEachWordInOrder) {
  struct Case {
    std::vector<std::string_view> words;
    std::vector<std::string> expected;
  };
  const std::string long_a(40, 'a');
  // The two words have 40 bytes each and differ only in the last, so a comparison that stops early
  // would merge them. The empty text is a word like any other in the cases below.
  const std::string long_b = long_a.substr(0, 39) + "b";  // same head, other tail
  const Case cases[] = {
      {{}, {}},
      {{"x"}, {"x"}},
      {{"beta", "alpha", "beta", "gamma", "alpha"}, {"beta", "alpha", "gamma"}},
      {{"", "a", ""}, {"", "a"}},
      {{long_a, long_b, long_a}, {long_a, long_b}},
      {{"abcdefgh", "abcdefghi", "abcdefgh"}, {"abcdefgh", "abcdefghi"}},  // one is a prefix
  };
  for (const Case& c : cases) {
    const IdentifierSet set(c.words);
    EXPECT_EQ(listed(set), c.expected);
    EXPECT_EQ(set.size(), c.expected.size());
    EXPECT_EQ(set.empty(), c.expected.empty());
    for (const std::string& w : c.expected) EXPECT_TRUE(set.contains(w)) << w;
  }
}

TEST(IdentifierSetType, AnswersAbsentWordsThatShareBytes) {
  const IdentifierSet set{"parse", "parse_header", "Parse"};
  for (std::string_view absent : {"pars", "parse_", "parse_headers", "PARSE", "", "header"}) {
    EXPECT_FALSE(set.contains(absent)) << absent;
    EXPECT_EQ(set.count(absent), 0u);
  }
  EXPECT_EQ(set.count("Parse"), 1u);
  EXPECT_FALSE(IdentifierSet().contains(""));
}

TEST(IdentifierSetType, InsertGrowsAndKeepsOrder) {
  IdentifierSet set;
  std::vector<std::string> added;
  for (int i = 0; i < 300; ++i) {
    // 7919 leaves 919 modulo 1000, which shares no factor with 1000, so the 300 names are all
    // different: name_0, name_919, name_838 and so on. The remainder stays below 1000, which is
    // why name_1000 is absent.
    added.push_back("name_" + std::to_string(i * 7919 % 1000));
    EXPECT_TRUE(set.insert(added.back()));
    EXPECT_FALSE(set.insert(added.back()));
  }
  EXPECT_EQ(listed(set), added);
  for (const std::string& w : added) EXPECT_TRUE(set.contains(w));
  EXPECT_FALSE(set.contains("name_1000"));
}

TEST(IdentifierSetType, CopiesAreEqualAndIndependent) {
  const IdentifierSet original{"alpha", "beta", "gamma"};
  IdentifierSet copy = original;
  EXPECT_EQ(copy, original);
  EXPECT_EQ(listed(copy), listed(original));
  EXPECT_EQ(original, (IdentifierSet{"gamma", "alpha", "beta"}));  // order does not count
  copy.insert("delta");
  EXPECT_NE(copy, original);
  EXPECT_FALSE(original.contains("delta"));
  // Same size and two shared words, so equality cannot rest on the count alone.
  EXPECT_NE(original, (IdentifierSet{"alpha", "beta", "delta"}));
  IdentifierSet assigned;
  assigned = original;
  EXPECT_EQ(listed(assigned), listed(original));
  IdentifierSet moved = std::move(assigned);
  EXPECT_EQ(moved, original);
}

// The words of a fragment come in the order of the text; hashed sets are
// rebuilt from that order where a sum depends on iteration.
TEST(IdentifierSetType, FragmentWordsComeInTextOrder) {
  // Repeated words stay at the place of their first occurrence, so the second zeta and alpha add
  // nothing.
  const IdentifierSet set = identifiers::identifier_set("zeta alpha(zeta, mid) alpha omega", 3);
  EXPECT_EQ(listed(set), (std::vector<std::string>{"zeta", "alpha", "mid", "omega"}));
}

}  // namespace
}  // namespace tavolin::types
