/*
 * Builds small in-memory tests, indexes their text and checks what candidates() returns for a name
 * against a plain substring search. The fragments come from fragments_of, pointers() passes their
 * addresses to the index, and expect_covers compares each answer with the texts. That comparison
 * is one-sided: a candidate without the name passes, while a test that holds the name and is
 * absent fails. The fragment vector stays unchanged while its index is in use, because the
 * pointers lead into it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "impact/test_text_index.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;

// Fragment i gets the one-line span i + 1, so ids differ under the shared path. Its position i is
// the number that candidates() reports.
std::vector<Fragment> fragments_of(const std::vector<std::string>& texts) {
  std::vector<Fragment> fragments;
  auto path = std::make_shared<const std::string>("tests/test_a.py");
  for (size_t i = 0; i < texts.size(); ++i) {
    Fragment f;
    f.id = types::fragment_id(path, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i + 1));
    // An empty text leaves content unset, so the index also meets fragments that have no content
    // at all.
    if (!texts[i].empty()) f.content = std::make_shared<const std::string>(texts[i]);
    fragments.push_back(std::move(f));
  }
  return fragments;
}

std::vector<const Fragment*> pointers(const std::vector<Fragment>& fragments) {
  std::vector<const Fragment*> out;
  for (const Fragment& f : fragments) out.push_back(&f);
  return out;
}

// Every text holding the name is a candidate, and candidates come in test order.
void expect_covers(const TestTextIndex& index, const std::vector<Fragment>& tests, const std::string& name) {
  auto found = index.candidates(name);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end())) << name;
  // is_sorted accepts equal neighbours, so repeats need this second check; it finds every repeat
  // only because the list is sorted.
  EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end()) << name;
  for (uint32_t i = 0; i < tests.size(); ++i) {
    if (tests[i].content_view().find(name) != std::string_view::npos) {
      EXPECT_NE(std::find(found.begin(), found.end(), i), found.end()) << name << " in test " << i;
    }
  }
}

TEST(TestTextIndex, CandidatesHoldEveryTestNamingIt) {
  std::vector<Fragment> tests =
      fragments_of({"def test_add():\n    assert add_edge(g, 1, 2)\n", "", "ab", "add", "x = add_edge_list()",
                    "sum = \xc3\xa9l\xc3\xa9ment + addend", "def test_other():\n    pass\n", "add_edge"});
  TestTextIndex index(pointers(tests));
  EXPECT_EQ(index.indexed(), tests.size());
  // No text holds "zzz" or "ab\n" (the text "ab" has no newline), so for these two only order and
  // uniqueness are checked.
  for (const std::string name : {"add", "add_edge", "add_edge_list", "\xc3\xa9l\xc3\xa9ment", "test_", "zzz", "ab\n"})
    expect_covers(index, tests, name);
  auto only = index.candidates("add_edge_list");
  EXPECT_NE(std::find(only.begin(), only.end(), 4u), only.end());
}

// A small alphabet makes shared runs and shared buckets common.
TEST(TestTextIndex, MatchesABruteForceSearchOnCrowdedTexts) {
  // A fixed seed and plain modulo, rather than a library distribution, give the same texts with
  // every standard library.
  std::mt19937 random(7);
  auto text_of = [&](size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += "abc_\n"[random() % 5];
    return text;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(text_of(random() % 60));
  std::vector<Fragment> tests = fragments_of(texts);
  TestTextIndex index(pointers(tests));
  for (int i = 0; i < 200; ++i) expect_covers(index, tests, text_of(3 + random() % 6));
}

// The table grows with the tests' text up to its largest size: texts past it
// still find every test naming a name.
TEST(TestTextIndex, CoversTestsWhoseTextOutgrowsTheLargestTable) {
  std::mt19937 random(11);
  std::string filler;
  for (size_t i = 0; i < (size_t{3} << 20); ++i) filler += "abcdefghij_\n"[random() % 12];
  // The filler alphabet has no "r", so "rare_name" occurs only in tests 1 and 2, and in test 2 it
  // lies after 3 MiB of other text.
  std::vector<Fragment> tests = fragments_of({filler, "call(rare_name)", filler + "rare_name"});
  TestTextIndex index(pointers(tests));
  for (const std::string name : {"rare_name", "abc", "j_\nb", "zzz"}) expect_covers(index, tests, name);
}

// A running budget builds the same index as none; a stopped one names no test.
TEST(TestTextIndex, AStoppedRunLeavesAnIndexNamingNoTest) {
  std::vector<Fragment> tests = fragments_of({"assert add_edge(g)\n", "add_edge", "other"});
  resource::BudgetHandle running = resource::RunBudget::unbounded();
  TestTextIndex kept(pointers(tests), running);
  auto found = kept.candidates("add_edge");
  // Unlike expect_covers, this demands the exact list, so an extra candidate such as 2 ("other")
  // would fail.
  EXPECT_EQ(std::vector<uint32_t>(found.begin(), found.end()), (std::vector<uint32_t>{0, 1}));
  resource::BudgetHandle cancelled = resource::RunBudget::unbounded();
  // The flag is set before the index is built, so the build meets a stopped budget from its start.
  cancelled->cancel_flag()->store(true);
  TestTextIndex cut(pointers(tests), cancelled);
  // indexed() still counts the tests after a stopped build, so it does not tell whether names can
  // be found.
  EXPECT_EQ(cut.indexed(), tests.size());
  EXPECT_TRUE(cut.candidates("add_edge").empty());
}

}  // namespace
}  // namespace tavolin::impact
