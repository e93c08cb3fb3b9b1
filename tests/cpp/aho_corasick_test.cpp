/*
 * Checks the multi-pattern matcher in two ways: hand-written cases with known positions, and
 * random texts compared with a brute-force search. Both helpers return (pattern, start, end)
 * tuples in reporting order, so comparing the lists checks the order of the callbacks as well as
 * the set of matches. That order is by end, then by start, then by pattern index.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "util/aho_corasick.hpp"

namespace tavolin::util {
namespace {

using Occurrence = std::tuple<size_t, size_t, size_t>;  // pattern, start, end

// A failed build is recorded as a test failure and yields an empty list, so the empty optional is
// never dereferenced.
std::vector<Occurrence> occurrences(const std::vector<std::string>& patterns, std::string_view text, bool fold) {
  std::optional<AhoCorasick> m = AhoCorasick::build(patterns, fold);
  EXPECT_TRUE(m.has_value());
  std::vector<Occurrence> out;
  if (m) m->for_each_overlapping(text, [&](size_t p, size_t s, size_t e) { out.emplace_back(p, s, e); });
  return out;
}

// Every occurrence by direct comparison, in the matcher's order.
std::vector<Occurrence> naive(const std::vector<std::string>& patterns, std::string_view text, bool fold) {
  // Folds A to Z only; other bytes, including those of multi-byte characters, compare unchanged.
  auto lower = [&](char c) { return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<Occurrence> out;
  for (size_t end = 1; end <= text.size(); ++end) {
    std::vector<Occurrence> here;
    for (size_t p = 0; p < patterns.size(); ++p) {
      const std::string& pat = patterns[p];
      // Must come before the subtraction below: the sizes are unsigned, so a pattern longer than
      // the prefix would wrap around.
      if (pat.size() > end) continue;
      bool same = true;
      for (size_t i = 0; i < pat.size() && same; ++i) same = lower(pat[i]) == lower(text[end - pat.size() + i]);
      if (same) here.emplace_back(p, end - pat.size(), end);
    }
    // Among matches with the same end, the smaller start, and so the longer pattern, comes first.
    // The sort is stable so that equal patterns stay in index order.
    std::stable_sort(here.begin(), here.end(),
                     [](const Occurrence& a, const Occurrence& b) { return std::get<1>(a) < std::get<1>(b); });
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}

TEST(AhoCorasick, ReportsOverlappingAndNestedOccurrences) {
  std::vector<std::string> patterns = {"he", "she", "his", "hers"};
  // At end 4 both "she" (1 to 4) and "he" (2 to 4) finish, and the longer one is reported first.
  EXPECT_EQ(occurrences(patterns, "ushers", false),
            (std::vector<Occurrence>{{1, 1, 4}, {0, 2, 4}, {3, 2, 6}}));
  EXPECT_EQ(occurrences({"aa"}, "aaaa", false), (std::vector<Occurrence>{{0, 0, 2}, {0, 1, 3}, {0, 2, 4}}));
}

TEST(AhoCorasick, FoldsOnlyAsciiCase) {
  EXPECT_EQ(occurrences({"database_url"}, "x DATABASE_URL Database_Url", true),
            (std::vector<Occurrence>{{0, 2, 14}, {0, 15, 27}}));
  EXPECT_TRUE(occurrences({"database_url"}, "DATABASE_URL", false).empty());
  // Non-ASCII bytes are compared as they are.
  EXPECT_TRUE(occurrences({"\xc3\xa9t\xc3\xa9"}, "\xc3\x89T\xc3\x89", true).empty());
  // Only the ASCII T between the two accented letters differs, and that one is folded.
  EXPECT_EQ(occurrences({"\xc3\xa9t\xc3\xa9"}, "\xc3\xa9T\xc3\xa9", true).size(), 1u);
}

TEST(AhoCorasick, DuplicatePatternsAreEachReported) {
  EXPECT_EQ(occurrences({"abc", "ABC"}, "xabc", true), (std::vector<Occurrence>{{0, 1, 4}, {1, 1, 4}}));
}

TEST(AhoCorasick, AnEmptyPatternCannotBeBuilt) {
  std::vector<std::string> patterns = {"ok", ""};
  // One empty pattern rejects the whole set, while a set without patterns builds and matches
  // nothing.
  EXPECT_FALSE(AhoCorasick::build(patterns, false).has_value());
  std::vector<std::string> none;
  std::optional<AhoCorasick> empty = AhoCorasick::build(none, false);
  ASSERT_TRUE(empty.has_value());
  size_t calls = 0;
  empty->for_each_overlapping("anything", [&](size_t, size_t, size_t) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

TEST(AhoCorasick, AgreesWithDirectComparisonOnRandomTexts) {
  // The fixed seed repeats the same texts on every run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  // Few letters, in both cases, make overlaps, duplicate patterns and case-only differences
  // frequent.
  const std::string alphabet = "abAB_";
  auto random_text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> patterns;
    // Lengths run from 1 to 4, never 0, because an empty pattern would make the build fail.
    for (int p = 0; p < 6; ++p) patterns.push_back(random_text(1 + rng() % 4));
    std::string text = random_text(40);
    bool fold = round % 2 == 0;
    ASSERT_EQ(occurrences(patterns, text, fold), naive(patterns, text, fold)) << round;
  }
}

}  // namespace
}  // namespace tavolin::util
