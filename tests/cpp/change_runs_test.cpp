/*
 * Checks how unified diff text becomes change runs: positions, context lines, file paths and the
 * input the reader passes over. The first three tests hand a patch to parse_diff_hunks as a shared
 * text and compare the runs by field or whole. A run keeps a share of the patch and its lines are
 * views into it, so one test drops the outside holder and reads the run again. The last test calls
 * the two header helpers directly.
 */
#include <gtest/gtest.h>

#include "change_class/runs.hpp"

namespace tavolin::change_class {
namespace {

// Copies the views and not the text, so the result is good only while the run that keeps the patch
// is alive.
std::vector<std::string_view> lines_of(const RunLines& lines) { return {lines.begin(), lines.end()}; }

TEST(ChangeRuns, OneRunWithItsContextAndPositions) {
  const std::string patch =
      "diff --git a/f.py b/f.py\n"
      "--- a/f.py\n"
      "+++ b/f.py\n"
      "@@ -10,3 +10,4 @@ def f():\n"
      " first\n"
      "-old\n"
      "+new one\n"
      "+new two\n"
      " last\n";
  const std::vector<ChangeRun> runs = parse_diff_hunks(make_shared_text(patch));
  ASSERT_EQ(runs.size(), 1u);
  const ChangeRun& run = runs[0];
  EXPECT_EQ(run.path, "f.py");
  EXPECT_EQ(lines_of(run.removed), (std::vector<std::string_view>{"old"}));
  EXPECT_EQ(lines_of(run.added), (std::vector<std::string_view>{"new one", "new two"}));
  EXPECT_EQ(run.before, "first");
  EXPECT_EQ(run.after, "last");
  // The hunk starts at 10 on both sides and the context line "first" takes that number, so the
  // change begins at 11 on both.
  EXPECT_EQ(std::tie(run.old_start, run.removed_count, run.new_start, run.added_count),
            std::make_tuple(11u, 1u, 11u, 2u));

  // Each line feed gains a carriage return in front; the runs must stay equal, so no return may be
  // left in a line, a context line or the path.
  std::string crlf;
  for (char c : patch) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_diff_hunks(make_shared_text(crlf)), runs);

  // The lines are read where they lie: the runs outlive every other holder of the patch.
  SharedText held = make_shared_text(patch);
  std::vector<ChangeRun> kept = parse_diff_hunks(held);
  held.reset();
  EXPECT_EQ(kept, runs);
  EXPECT_EQ(kept[0].removed.size(), 1u);
  EXPECT_EQ(kept[0].patch.use_count(), 1);
}

TEST(ChangeRuns, SidesWithoutLinesAndSharedContext) {
  const std::string patch =
      "diff --git a/n.txt b/n.txt\n"
      "--- /dev/null\n"
      "+++ b/n.txt\n"
      "@@ -0,0 +1,3 @@\n"
      "+a\n+b\n+c\n"
      "diff --git a/d.txt b/d.txt\n"
      "--- a/d.txt\n"
      "+++ /dev/null\n"
      "@@ -1 +0,0 @@\n"
      "-gone\n"
      "\\ No newline at end of file\n"
      "diff --git \"a/sp ace\" \"b/sp ace\"\n"
      "--- \"a/sp ace\"\n"
      "+++ \"b/sp ace\"\n"
      "@@ -12,3 +12,3 @@\n"
      " x\n"
      "+ins\n"
      " shared\n"
      "-del\n";
  std::vector<ChangeRun> runs = parse_diff_hunks(make_shared_text(patch));
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].path, "n.txt");
  EXPECT_EQ(std::tie(runs[0].old_start, runs[0].removed_count, runs[0].new_start, runs[0].added_count),
            std::make_tuple(0u, 0u, 1u, 3u));
  EXPECT_FALSE(runs[0].before || runs[0].after);
  EXPECT_EQ(runs[1].path, "d.txt");
  EXPECT_EQ(std::tie(runs[1].old_start, runs[1].new_start), std::make_tuple(1u, 0u));
  EXPECT_EQ(runs[2].path, "sp ace");
  EXPECT_EQ(std::tie(runs[2].old_start, runs[2].removed_count, runs[2].new_start), std::make_tuple(12u, 0u, 13u));
  EXPECT_EQ(runs[2].after, "shared");
  EXPECT_EQ(runs[3].before, "shared");
  EXPECT_FALSE(runs[3].after);
}

TEST(ChangeRuns, WhatCannotBeReadIsSkipped) {
  EXPECT_TRUE(parse_diff_hunks(make_shared_text("")).empty());
  EXPECT_TRUE(parse_diff_hunks(make_shared_text("diff --git a/x b/y\nsimilarity index 100%\nrename from x\nrename to y\n")).empty());
  // A malformed header outside a hunk leaves its lines unread.
  EXPECT_TRUE(parse_diff_hunks(make_shared_text("--- a/f\n+++ b/f\n@@ -x +1 @@\n+a\n")).empty());
  // Without "diff " lines the next file's headers are changed lines of the previous one.
  std::vector<ChangeRun> runs = parse_diff_hunks(make_shared_text("--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n--- a/g\n+++ b/g\n"));
  ASSERT_EQ(runs.size(), 1u);
  // Only the first character is the change mark, so "--- a/g" leaves "-- a/g". The header's counts
  // of one line a side do not end the hunk, and a removed line after an added one stays in the
  // same run.
  EXPECT_EQ(lines_of(runs[0].removed), (std::vector<std::string_view>{"a", "-- a/g"}));
  EXPECT_EQ(lines_of(runs[0].added), (std::vector<std::string_view>{"b", "++ b/g"}));
  // A header path without its side prefix stays whole.
  EXPECT_EQ(parse_diff_hunks(make_shared_text("--- x/f\n+++ plain\n@@ -1 +1 @@\n-a\n+b\n"))[0].path, "plain");
}

TEST(ChangeRuns, HunkStartAndHeaderPath) {
  struct Case {
    std::string field;
    std::optional<uint32_t> start;
  };
  // The number ends at the comma and may carry a plus but no minus sign. 4294967295 is the largest
  // uint32_t; one more gives nothing instead of wrapping to 0.
  for (const Case& c : {Case{"10,3", 10}, Case{"+7", 7}, Case{"0,0", 0}, Case{"4294967295", 4294967295u},
                        Case{"4294967296", std::nullopt}, Case{"+", std::nullopt}, Case{"-", std::nullopt},
                        Case{"-3", std::nullopt}, Case{"1a,2", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(parse_hunk_start(c.field), c.start) << c.field;
  EXPECT_EQ(header_path("a/src/x.py\t2024-01-01", "a/"), "src/x.py");
  EXPECT_EQ(header_path("\"b/caf\\303\\251.txt\"", "b/"), "caf\u00e9.txt");
  EXPECT_EQ(header_path("/dev/null", "a/"), std::nullopt);
}

}  // namespace
}  // namespace tavolin::change_class
