/*
 * Checks how the text a user gives for a diff range becomes a resolved range: a time window, a
 * two-sided range, the staged changes, or a text passed on as it stands. Windows resolve to a
 * single base, two-sided ranges to a base and a tip, and staged changes to a snapshot whose tree
 * is written from a copy of the index. The staged tests also check that the real index stays as it
 * was and that no temporary files are left in the git directory. The last test covers reading a
 * range ahead in the background, where the later resolution must take the same answers instead of
 * asking git again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "git/queries.hpp"
#include "git/range.hpp"
#include "git/side_by_side.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::git {
namespace {

using testing::GitRepo;
using testing::trimmed;

// kHour and kDay are in seconds, the unit of the commit times.
constexpr long long kHour = 3600, kDay = 86400;

// Commits three days, two days, two hours and ten minutes old.
class DatedRepo : public ::testing::Test {
 protected:
  // Ages count back from the current time because windows do too. commits runs from oldest to
  // newest, so commits[0] is three days old and commits[3], the tip of main, ten minutes.
  void SetUp() override {
    const long long now = static_cast<long long>(std::time(nullptr));
    for (long long age : {3 * kDay, 2 * kDay, 2 * kHour, 600LL}) {
      repo.write("f.txt", std::to_string(age));
      commits.push_back(repo.commit("age " + std::to_string(age), now - age));
    }
  }

  // A failed resolution is reported as a test failure and gives an empty range, so that a loop
  // over many texts goes on to the next one.
  ResolvedRange resolve(const std::string& text) {
    auto resolved = resolve_diff_range(repo.path(), text);
    EXPECT_TRUE(resolved.ok()) << text << ": " << (resolved.ok() ? "" : resolved.error().display());
    return resolved.ok() ? resolved.value() : ResolvedRange{};
  }

  GitRepo repo;
  std::vector<std::string> commits;
};

TEST_F(DatedRepo, DurationWindows) {
  struct Case {
    const char* text;
    std::string expected;
  };
  // The base is the newest commit older than the window. 24h leaves out the two-hour-old commit
  // and lands on the two-day-old one; 2d1h is 49 hours, so that one falls inside and the
  // three-day-old commit is the base. When the whole history falls inside, the base is the empty
  // tree. 5000w is 3,024,000,000 seconds, which reaches back past 1970, and must still resolve
  // that way.
  for (const Case& c : std::vector<Case>{{"24h", commits[1]},
                                         {"1h30m", commits[2]},
                                         {"1 h 30 m", commits[2]},
                                         {" 90min ", commits[2]},
                                         {"2W", std::string(EMPTY_TREE_SHA1)},
                                         {"8D", std::string(EMPTY_TREE_SHA1)},
                                         {"2d1h", commits[0]},
                                         {"21000d", std::string(EMPTY_TREE_SHA1)},
                                         {"5000w", std::string(EMPTY_TREE_SHA1)},
                                         {"999999999w", std::string(EMPTY_TREE_SHA1)}}) {
    ResolvedRange r = resolve(c.text);
    EXPECT_TRUE(r.window) << c.text;
    EXPECT_EQ(r.range, c.expected) << c.text;
    EXPECT_FALSE(r.snapshot) << c.text;
  }
}

TEST_F(DatedRepo, TextsThatAreNoWindow) {
  // These look like durations but break the rules, so they are errors and not revision names. Nine
  // digits are accepted in the window test above; the ten here are refused.
  for (const char* text : {"1.5h", "1234567890h"}) {
    auto r = resolve_diff_range(repo.path(), std::string(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().display(), std::string("invalid duration '") + text +
                                       "': a window is whole <number><unit> components such as 24h, 8d, 90min or "
                                       "1h30m");
  }
  // A missing or unknown unit makes the text no duration at all, so it is passed on unchanged as a
  // revision, even where no such revision exists.
  for (const char* text : {"1h30", "1ms", "HEAD~1", "..HEAD"}) {
    ResolvedRange r = resolve(text);
    EXPECT_EQ(r.range, std::string(text));
    EXPECT_FALSE(r.window);
  }
  // Blank text gives an empty range string, while no text at all gives no range; callers can tell
  // the two apart.
  EXPECT_EQ(resolve("   ").range, std::string());
  EXPECT_FALSE(resolve_diff_range(repo.path(), std::nullopt).value().range);
}

TEST_F(DatedRepo, ATagNamedLikeAWindowWins) {
  repo.git("tag 24h " + commits[3]);
  // Without the tag, 1.5h is an error, so the lookup of the name has to come before the duration
  // is judged.
  repo.git("tag 1.5h " + commits[3]);
  for (const char* text : {"24h", "1.5h"}) {
    ResolvedRange r = resolve(text);
    EXPECT_EQ(r.range, std::string(text));
    EXPECT_FALSE(r.window);
  }
}

TEST_F(DatedRepo, TwoSidedRanges) {
  repo.git("branch feature " + commits[1]);
  repo.git("checkout -q feature");
  repo.write("g.txt", "feature work");
  const std::string feature = repo.commit("feature");
  // Back on main, so that HEAD is commits[3] when an open right side is resolved below.
  repo.git("checkout -q main");
  const std::string expected = commits[1] + ".." + feature;
  // feature left main at commits[1], which is therefore the merge base. Two dots and three dots
  // both start from it, so main's later commits do not show up as reversed changes.
  EXPECT_EQ(resolve("main...feature").range, expected);
  EXPECT_EQ(resolve("main..feature").range, expected);
  EXPECT_EQ(resolve(commits[0] + "..").range, commits[0] + ".." + commits[3]);
  // A side that cannot be resolved leaves the whole text as it was written.
  EXPECT_EQ(resolve("main..nosuchbranch").range, std::string("main..nosuchbranch"));

  // A bare tree has no history and so no merge base: the left side keeps its name, and the
  // snapshot records the commit it stood for.
  const std::string tree = trimmed(repo.git("rev-parse " + feature + "^{tree}"));
  ResolvedRange with_tree = resolve("main.." + tree);
  EXPECT_EQ(with_tree.range, "main.." + tree);
  ASSERT_TRUE(with_tree.snapshot);
  EXPECT_EQ(with_tree.snapshot->base, "main");
  EXPECT_EQ(with_tree.snapshot->tree, tree);
  EXPECT_EQ(with_tree.snapshot->base_commit, commits[3]);
}

// Searches the whole git directory, since a leftover file could lie in a subdirectory as well as
// beside the index.
std::vector<std::string> leftovers(const std::string& git_dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(git_dir)) {
    if (entry.path().filename().string().starts_with("tavolin-plan-")) found.push_back(entry.path().string());
  }
  return found;
}

TEST(StagedRange, RepositoryWithoutCommits) {
  GitRepo repo;
  auto empty = resolve_diff_range(repo.path(), std::string(" staged "));
  ASSERT_TRUE(empty.ok()) << empty.error().display();
  ASSERT_TRUE(empty->snapshot);
  EXPECT_EQ(empty->snapshot->base, EMPTY_TREE_SHA1);
  EXPECT_EQ(empty->snapshot->tree, EMPTY_TREE_SHA1);  // no index file yet
  EXPECT_FALSE(empty->snapshot->base_commit);
  EXPECT_EQ(empty->range, std::string(EMPTY_TREE_SHA1) + ".." + std::string(EMPTY_TREE_SHA1));

  repo.write("a.txt", "staged text");
  repo.git("add a.txt");
  auto staged = resolve_diff_range(repo.path(), std::string("--cached"));
  ASSERT_TRUE(staged.ok());
  // The same index written by git itself gives the expected tree, so the two ids must be equal.
  EXPECT_EQ(staged->snapshot->tree, trimmed(repo.git("write-tree")));
  EXPECT_TRUE(leftovers(repo / ".git").empty());
}

// The empty tree has a different id under each hash, so the base must follow the repository's
// object format.
TEST(StagedRange, Sha256Repository) {
  GitRepo repo("--object-format=sha256");
  auto staged = resolve_diff_range(repo.path(), std::string("staged"));
  ASSERT_TRUE(staged.ok()) << staged.error().display();
  EXPECT_EQ(staged->snapshot->base, EMPTY_TREE_SHA256);
  EXPECT_EQ(empty_tree_id(repo.path()), EMPTY_TREE_SHA256);
}

TEST(StagedRange, UnmergedIndexAndFailedStepsLeaveNothingBehind) {
  GitRepo repo;
  repo.write("a.txt", "base\n");
  repo.commit("base");
  repo.git("checkout -q -b other");
  repo.write("a.txt", "other\n");
  repo.commit("other");
  repo.git("checkout -q main");
  repo.write("a.txt", "main\n");
  repo.commit("main");
  // Both branches changed the same line, so the merge stops with unmerged entries and exits
  // non-zero, which "|| true" hides from the shell helper.
  testing::shell("git -C " + repo.path() + " merge -q other >/dev/null 2>&1 || true");
  auto staged = resolve_diff_range(repo.path(), std::string("staged"));
  ASSERT_FALSE(staged.ok());
  EXPECT_TRUE(staged.error().display().starts_with(
      "cannot analyse the staged changes: the index cannot be written as a tree (unmerged entries? resolve them and "
      "stage the result) \xE2\x80\x94 git write-tree failed: "))
      << staged.error().display();

  auto failed = write_index_tree(repo.path(), {IndexStep{repo.path(), {"no-such-subcommand"}}});
  EXPECT_FALSE(failed.ok());
  // Checked after both failures, so it covers the refused write-tree as well as the failed step.
  EXPECT_TRUE(leftovers(repo / ".git").empty());
}

TEST(StagedRange, StepsRunAgainstTheCopy) {
  GitRepo repo;
  repo.write("a.txt", "one");
  const std::string head = repo.commit("one");
  repo.write("b.txt", "two");
  // The step stages b.txt in the copy only. The snapshot's tree then holds both files, while the
  // real index still knows a.txt alone.
  auto snapshot = write_index_tree(repo.path(), {IndexStep{repo.path(), {"add", "b.txt"}}});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().display();
  EXPECT_EQ(snapshot->base, head);
  EXPECT_EQ(snapshot->base_commit, head);
  EXPECT_NE(snapshot->tree, trimmed(repo.git("write-tree")));  // the real index is untouched
  EXPECT_EQ(trimmed(repo.git("status --porcelain")), "?? b.txt");
}

void set_mtime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // A fatal assertion in a helper ends only the helper; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file rewritten with the same size in the second of the last index write has
// stat data that matches its entry; only the racy-clean check makes git read it.
TEST(StagedRange, CopyKeepsTheIndexTime) {
  constexpr time_t kSecond = 1700000000;
  GitRepo repo;
  repo.git("config core.trustctime false");  // a rewrite's ctime cannot be set back
  repo.write("a.txt", "return x + 3\n");
  set_mtime(repo / "a.txt", kSecond);
  repo.git("add a.txt");
  repo.write("a.txt", "return x + 4\n");
  set_mtime(repo / "a.txt", kSecond);
  // Git rereads a file whose entry is not older than the index itself. If the copy carried a fresh
  // time, the entry would look settled, and "add" would keep the blob ending in 3 instead of the
  // one ending in 4.
  set_mtime(repo / ".git/index", kSecond);

  auto snapshot = write_index_tree(repo.path(), {IndexStep{repo.path(), {"add", "a.txt"}}});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().display();
  EXPECT_EQ(trimmed(repo.git("rev-parse " + snapshot->tree + ":a.txt")), trimmed(repo.git("hash-object a.txt")));
  struct stat index {};
  ASSERT_EQ(::stat((repo / ".git/index").c_str(), &index), 0);
  EXPECT_EQ(index.st_mtim.tv_sec, kSecond);  // the real index is untouched
}

TEST(RangeHelpers, SplitAndPrefixes) {
  using Sides = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_range("a..b"), (Sides{{"a", "b"}}));
  EXPECT_EQ(split_range(" a...b "), (Sides{{"a", "b"}}));
  // An open right side means HEAD, but an open left side is no range at all, which is why "..HEAD"
  // above passes through unchanged.
  EXPECT_EQ(split_range("a.."), (Sides{{"a", "HEAD"}}));
  EXPECT_EQ(split_range("..b"), std::nullopt);
  EXPECT_EQ(split_range("a b..c"), std::nullopt);
  // Nearest directory first, without the path itself.
  EXPECT_EQ(ancestor_prefixes("a/b/c"), (std::vector<std::string>{"a/b", "a"}));
  EXPECT_TRUE(ancestor_prefixes("file").empty());
}

TEST(RangeHelpers, TopLevelAndVerification) {
  GitRepo repo;
  repo.write("sub/x", "x");
  const std::string head = repo.commit("one");
  // The top level comes back with symbolic links resolved, and the temporary directory may be
  // reached through one, so the expected path is made canonical too.
  EXPECT_EQ(repo_toplevel(repo / "sub"), std::filesystem::canonical(repo.path()).string());
  EXPECT_EQ(verify_rev(repo.path(), "HEAD"), head);
  EXPECT_EQ(verify_rev(repo.path(), "-HEAD"), std::nullopt);
  EXPECT_EQ(verify_rev(repo.path(), "nosuch"), std::nullopt);
  testing::TempDir plain;
  EXPECT_EQ(repo_toplevel(plain.path()), std::nullopt);
}

TEST(RangeHelpers, ARangeReadAheadIsTheOneTheResolutionTakes) {
  GitRepo repo;
  repo.write("f.txt", "1");
  const std::string first = repo.commit("one");
  repo.write("f.txt", "2");
  const std::string second = repo.commit("two");
  // The resolution is asked at the canonical root but the read ahead gets the plain path, so both
  // have to arrive at the same directory for an answer to be shared.
  const std::string root = std::filesystem::canonical(repo.path()).string();
  testing::TempDir log;
  // Slow verifications: the resolution asks for them while they still run.
  testing::FakeGit git = testing::noting_git(log, "rev-parse --verify");
  testing::PathOverride path(git.path(), true);
  for (const std::string text : {"HEAD~1..HEAD", "nosuch..HEAD", "HEAD"}) {
    std::optional<std::string> alone;
    {
      // The run without reading ahead has a budget of its own, so nothing it remembered can serve
      // the second run.
      resource::BudgetScope scope(resource::RunBudget::from_timeout(60));
      alone = resolve_diff_range(root, text).value().range;
    }
    // Counted after the run above, so the differences below belong to the read-ahead run alone.
    const size_t before = testing::noted_runs(log, "");
    const size_t walks = testing::noted_runs(log, "ls-files --others");
    std::optional<std::string> ahead;
    {
      resource::BudgetScope scope(resource::RunBudget::from_timeout(60));
      // Declared after the budget scope and so destroyed before it: the background reads end while
      // their budget is still in place, and the counts after the block are final.
      const BackgroundReads reads;
      const auto started_at = std::chrono::steady_clock::now();
      read_range_ahead(repo.path(), text);
      // Only starting the reads is timed; waiting for the slowed verifications would go past the
      // limit.
      EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::milliseconds(500)) << text;
      ahead = resolve_diff_range(root, text).value().range;
      if (text != "HEAD") EXPECT_TRUE(untracked_files(root, {}).ok()) << text;
    }
    EXPECT_EQ(ahead, alone) << text;
    // The walk for untracked files is read ahead at the top level, asked or not, and an ask takes it.
    EXPECT_EQ(testing::noted_runs(log, "ls-files --others") - walks, 1u) << text;
    if (text == "HEAD~1..HEAD") {
      EXPECT_EQ(ahead, first + ".." + second);
      // Each side verified once, one merge base, the walk and the filter driver names it is run without.
      EXPECT_EQ(testing::noted_runs(log, "") - before, 5u);
    }
  }
}

}  // namespace
}  // namespace tavolin::git
