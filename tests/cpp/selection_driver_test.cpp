/*
 * Pins the limits around a selection with fixed inputs and exact results. The first group covers
 * the default token budget, the shortening of generated text and the commit bodies that a budget
 * admits. The second covers the post-pass: its default tau, the index for a percentile and the
 * factor a file path earns. The tests call these functions directly, without running a selection.
 */
#include <gtest/gtest.h>

#include "pipeline/select_fragments.hpp"
#include "postpass/selection_postpass.hpp"
#include "selection_test_support.hpp"

namespace tavolin::pipeline {
namespace {

using test_support::make_fragment;

TEST(SelectionDriver, DefaultBudgetCapsEachCoreFragment) {
  ScoredState state;
  EXPECT_EQ(default_budget(state), 8000u);
  for (uint32_t tokens : {900u, 2000u, 7000u}) {
    // The token count doubles as the line number to keep the ids apart. The core is a set, so
    // fragments with equal path and lines would collapse into one.
    state.fragments.push_back(make_fragment({.path = "/r/a.py", .start = tokens, .end = tokens, .tokens = tokens}));
    state.core_ids.insert(state.fragments.back().id);
  }
  EXPECT_EQ(default_budget(state), 11700u);
  for (uint32_t i = 0; i < 20; ++i) {
    state.fragments.push_back(make_fragment({.path = "/r/b.py", .start = i + 1, .end = i + 1, .tokens = 5000}));
    state.core_ids.insert(state.fragments.back().id);
  }
  // The 20 added fragments bring 100000 tokens, but the budget rises by only 36300.
  EXPECT_EQ(default_budget(state), 48000u);
}

TEST(SelectionDriver, GeneratedFileKeepsThirtyLines) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string shortened = shortened_generated_text(text);
  EXPECT_TRUE(shortened.ends_with("\nline 30\n# ... [70 more lines]"));
  // That is 29 breaks between the kept lines and one before the marker, which itself ends without
  // a newline.
  EXPECT_EQ(std::count(shortened.begin(), shortened.end(), '\n'), 30);
  EXPECT_EQ(shortened_generated_text("a\nb\n"), "a\nb\n");
}

TEST(SelectionDriver, CommitBodiesWithinATenthOfTheBudget) {
  const std::vector<std::string> messages = {"Subject one\n\n" + std::string(400, 'x') + " words", "Two\n\nshort body"};
  // A tenth of 100 is 10, and even the two-word body is dropped with the long one, while both
  // subjects stay.
  EXPECT_EQ(budgeted_commit_messages(messages, 100), (std::vector<std::string>{"Subject one", "Two"}));
  const auto wide = budgeted_commit_messages(messages, 100000);
  EXPECT_EQ(wide[1], "Two\n\nshort body");
  EXPECT_EQ(budgeted_commit_messages({"one line"}, 10), (std::vector<std::string>{"one line"}));
}

}  // namespace
}  // namespace tavolin::pipeline

namespace tavolin::postpass {
namespace {

// The flag matters only when no tau is given: 0.3 stays 0.3 although the flag is true.
TEST(SelectionPostpass, DefaultTau) {
  EXPECT_EQ(default_tau(std::nullopt, true), 0.05);
  EXPECT_EQ(default_tau(std::nullopt, false), 0.12);
  EXPECT_EQ(default_tau(0.3, true), 0.3);
}

// The index falls as the percentile rises, which suits a list sorted from high to low. For 7
// entries, 0.0 gives the last index, 6, and 1.0 gives 0, so both ends stay inside the list.
TEST(SelectionPostpass, PercentileIndex) {
  EXPECT_EQ(percentile_index(10, 0.8), 1u);
  EXPECT_EQ(percentile_index(5, 0.8), 0u);
  EXPECT_EQ(percentile_index(1, 0.8), 0u);
  EXPECT_EQ(percentile_index(7, 0.0), 6u);
  EXPECT_EQ(percentile_index(7, 1.0), 0u);
}

// Case is ignored, and "gen" must be a whole directory name, so "generator" keeps 1.0. File names
// count too: "my_example.rs" is lowered, but "example.rs" is not.
TEST(SelectionPostpass, PathMultipliers) {
  struct Row {
    const char* path;
    double multiplier;
  };
  for (const Row& row : {Row{"src/Generated/api.ts", 0.1}, Row{"lib/gen/x.c", 0.1}, Row{"generator/x.c", 1.0},
                         Row{"docs/guide.md", 0.15}, Row{"tests/fixtures/a.json", 0.15}, Row{"vendor/lib.go", 0.15},
                         Row{"app/demo_main.py", 0.15}, Row{"src/my_example.rs", 0.15}, Row{"src/sampler.rs", 1.0},
                         Row{"example.rs", 1.0}, Row{"examples", 0.15}})
    EXPECT_EQ(path_multiplier(row.path), row.multiplier) << row.path;
}

// The path below the root is judged: a checkout under "docs", "vendor" or
// "gen" is no documentation, vendored or generated tree.
TEST(SelectionPostpass, PathMultipliersReadThePathBelowTheRoot) {
  struct Row {
    const char* path;
    const char* root;
    double multiplier;
  };
  for (const Row& row : {Row{"/w/docs/repo/src/a.py", "/w/docs/repo", 1.0},
                         Row{"/w/vendor/repo/a.go", "/w/vendor/repo", 1.0},
                         Row{"/w/gen/repo/a.c", "/w/gen/repo", 1.0},
                         Row{"/w/docs/repo/docs/a.md", "/w/docs/repo", 0.15},
                         Row{"/w/docs/repo/src/gen/a.c", "/w/docs/repo", 0.1},
                         Row{"/w/docs/repo/a.py", "", 0.15}})  // no root: the whole path
    EXPECT_EQ(path_multiplier(row.path, row.root), row.multiplier) << row.path << " below " << row.root;
}

}  // namespace
}  // namespace tavolin::postpass
