/*
 * Checks how files that change together in git history become weighted edges between their
 * fragments. Most tests build a throwaway repository with commit_together, hand fragments of its
 * files to the builder through cochange, and compare the edge map's size and weights. The limits
 * tried are the number of shared commits, the width of a commit, a missing repository or history,
 * and a budget that is cancelled or out of time. Budgets reach the builder through a scope object
 * and not as an argument, so the scope must be alive when cochange is called.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string_view>
#include <string>
#include <vector>

#include "edge_test_support.hpp"
#include "edges/history/cochange.hpp"
#include "git/range.hpp"
#include "git/side_by_side.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::edges::history::cochange {
namespace {

using namespace std::string_literals;

using edges::testing::fid;
using edges::testing::fragment;
using tavolin::testing::GitRepo;
using tavolin::testing::TempDir;
using types::Fragment;

// Drains the record reader until next() returns nothing, and copies the paths into owned strings
// so that expectations can compare plain vectors.
std::vector<std::vector<std::string>> records_of(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  GitLogRecords records = parse_git_log(text);
  while (std::optional<CommitRecord> r = records.next()) out.emplace_back(r->begin(), r->end());
  return out;
}

TEST(GitLog, RecordsSplitAtSeparatorsLineFeedsAndNuls) {
  EXPECT_TRUE(records_of("").empty());
  // The s suffix keeps the embedded NULs, which would otherwise end the literal early. The two
  // separators with just a line feed between them produce no record, and the space in "b c.py"
  // stays part of the path.
  EXPECT_EQ(records_of("\x1e\n\na.py\0b c.py\0\x1e\n\x1e\nd.rs\0"s),
            (std::vector<std::vector<std::string>>{{"a.py", "b c.py"}, {"d.rs"}}));
}

// Commits `rounds` times, each time changing every listed file.
void commit_together(const GitRepo& repo, const std::vector<std::string>& files, int rounds, int& serial) {
  for (int r = 0; r < rounds; ++r) {
    // The serial number goes into the content, so each round really changes the files and git has
    // something to commit. It is passed by reference to keep counting across calls on the same
    // repository.
    for (const std::string& f : files) repo.write(f, "v" + std::to_string(serial) + "\n");
    repo.commit("c" + std::to_string(serial++));
  }
}

EdgeMap cochange(const std::vector<Fragment>& fragments, Root root) {
  return CochangeEdgeBuilder().build(fragments, root);
}

TEST(Cochange, TwoSharedCommitsLinkBothWays) {
  GitRepo repo;
  int serial = 0;
  commit_together(repo, {"a.py", "src/b.py"}, 2, serial);
  commit_together(repo, {"a.py", "c.py"}, 1, serial);
  std::vector<Fragment> fs = {fragment("a.py", 1, 5), fragment("src/b.py", 1, 5), fragment("c.py", 1, 5)};
  EdgeMap map = cochange(fs, repo.path());
  // Two edges are one pair in both directions: a.py and src/b.py share two commits, while a.py and
  // c.py share one, which is too few to link.
  ASSERT_EQ(map.size(), 2u);
  EXPECT_NEAR(map.weight(fid("a.py", 1, 5), fid("src/b.py", 1, 5)).value(), 0.1099, 1e-4);
  // For two shared commits the weight is 0.1 * ln 3, about 0.10986, the same both ways.
  EXPECT_EQ(map.weight(fid("src/b.py", 1, 5), fid("a.py", 1, 5)).value(), 0.1 * std::log(3.0));

  // Absolute fragment paths below the root match too; paths elsewhere do not.
  std::vector<Fragment> absolute = {fragment(repo / "a.py", 1, 5), fragment(repo / "src/b.py", 1, 5),
                                    fragment("/elsewhere/a.py", 1, 5)};
  EdgeMap by_absolute = cochange(absolute, repo.path());
  EXPECT_EQ(by_absolute.size(), 2u);
  EXPECT_TRUE(by_absolute.contains(fid(repo / "a.py", 1, 5), fid(repo / "src/b.py", 1, 5)));
}

TEST(Cochange, CommitsOfMoreThanThirtyFilesCountNothing) {
  for (int width : {30, 31}) {
    GitRepo repo;
    int serial = 0;
    std::vector<std::string> files;
    std::vector<Fragment> fs;
    for (int i = 0; i < width; ++i) {
      files.push_back("f" + std::to_string(i) + ".txt");
      fs.push_back(fragment(files.back(), 1, 1));
    }
    commit_together(repo, files, 2, serial);
    // Thirty files form 30 * 29 / 2 = 435 pairs, each linked both ways, so 870 edges. With one
    // file more the two commits are ignored and nothing is left.
    EXPECT_EQ(cochange(fs, repo.path()).size(), width == 30 ? 2u * 435u : 0u) << width;
  }
}

TEST(Cochange, NoRootNoRepositoryNoHistory) {
  EXPECT_TRUE(cochange({fragment("a.py", 1, 1), fragment("b.py", 1, 1)}, std::nullopt).empty());
  TempDir plain;
  EXPECT_TRUE(cochange({fragment("a.py", 1, 1), fragment("b.py", 1, 1)}, plain.path()).empty());
  GitRepo empty;  // no commit: HEAD does not resolve
  EXPECT_TRUE(cochange({fragment("a.py", 1, 1), fragment("b.py", 1, 1)}, empty.path()).empty());
}

TEST(Cochange, TheLogStartsAtTheBudgetsHistoryHead) {
  GitRepo repo;
  int serial = 0;
  commit_together(repo, {"a.py", "b.py"}, 2, serial);
  // Taken between the two batches, so history from this commit back holds the a.py and b.py pair
  // but not the later a.py and c.py pair.
  std::string head = repo.head();
  commit_together(repo, {"a.py", "c.py"}, 2, serial);
  std::vector<Fragment> fs = {fragment("a.py", 1, 1), fragment("b.py", 1, 1), fragment("c.py", 1, 1)};
  // No budget is installed yet, so the whole history counts: two pairs, four edges.
  EXPECT_EQ(cochange(fs, repo.path()).size(), 4u);

  resource::BudgetHandle budget = resource::RunBudget::unbounded();
  resource::BudgetScope scope(budget);
  budget->set_history_head(head);
  EdgeMap map = cochange(fs, repo.path());
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.contains(fid("a.py", 1, 1), fid("b.py", 1, 1)));
  budget->set_history_head("--all");  // never reaches git as an option
  EXPECT_TRUE(cochange(fs, repo.path()).empty());
}

TEST(Cochange, ALogReadAheadOfTheHeadTextIsTheOneTheBuilderTakes) {
  GitRepo repo;
  int serial = 0;
  commit_together(repo, {"a.py", "b.py"}, 2, serial);
  std::vector<Fragment> fs = {fragment("a.py", 1, 1), fragment("b.py", 1, 1)};
  TempDir log;
  tavolin::testing::FakeGit git = tavolin::testing::noting_git(log, "rev-parse --verify");
  // The wrapper goes on the path after the commits are made, so the setup above runs without it.
  tavolin::testing::PathOverride path(git.path(), true);
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(60);
  resource::BudgetScope scope(budget);
  const git::BackgroundReads reads;
  const auto started_at = std::chrono::steady_clock::now();
  read_log_ahead(repo.path(), "HEAD");
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::milliseconds(500));  // not the verification's wait
  // The driver's own verification of the head waits for the one read ahead.
  budget->set_history_head(git::verify_rev(repo.path(), "HEAD").value());
  EXPECT_EQ(cochange(fs, repo.path()).size(), 2u);
  // One run of each command shows that the driver's check and the builder both took the reads
  // begun ahead instead of starting their own.
  EXPECT_EQ(tavolin::testing::noted_runs(log, "rev-parse --verify"), 1u);
  EXPECT_EQ(tavolin::testing::noted_runs(log, "log --name-only"), 1u);
}

TEST(Cochange, DeadlineAndCancellationAreRecorded) {
  GitRepo repo;
  int serial = 0;
  commit_together(repo, {"a.py", "b.py"}, 2, serial);
  std::vector<Fragment> fs = {fragment("a.py", 1, 1), fragment("b.py", 1, 1)};
  {
    resource::BudgetHandle budget = resource::RunBudget::unbounded();
    resource::BudgetScope scope(budget);
    // The flag is raised before the build begins. An empty map alone could also mean no history,
    // so the recorded reason is what shows the cancellation was noticed.
    budget->cancel_flag()->store(true);
    EXPECT_TRUE(cochange(fs, repo.path()).empty());
    EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::Cancelled));
  }
  {
    resource::BudgetHandle budget = resource::RunBudget::unbounded();
    resource::BudgetScope scope(budget);
    // A timeout of zero has already run out when the build starts. This block has its own budget,
    // so the reason found here can't come from the cancelled one above.
    resource::RequestTimeoutScope timeout(0);
    EXPECT_TRUE(cochange(fs, repo.path()).empty());
    EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::Deadline));
  }
}

}  // namespace
}  // namespace tavolin::edges::history::cochange
