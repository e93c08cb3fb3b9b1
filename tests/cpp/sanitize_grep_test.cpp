#include <gtest/gtest.h>

#include <filesystem>

#include "git_fixture.hpp"
#include "sanitize/grep.hpp"
#include "scoped_env.hpp"

namespace tavolin::sanitize {
namespace {

using testing::GitRepo;
using testing::PathOverride;
using testing::TempDir;

class GrepRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/a.py", "alpha = 1\nbeta = alpha\n");
    repo.write("src/b.py", "alphabet = 2\n");
    repo.write("keys/id_rsa", "alpha\nalpha again\n");
    repo.write("gen/out.py", "alpha\n");
    repo.write("data.bin", std::string("alpha\0binary", 12));
    repo.commit("files");
    repo.write(".tavolin/ignore", "gen/\n");  // the tracked gen/out.py is ignored from now on
    head = repo.commit("ignore gen");
  }
  GitRepo repo;
  std::string head;
};

std::vector<std::string> hit_paths(const GrepResult& result) {
  std::vector<std::string> paths;
  for (const GrepHit& hit : result.hits) paths.push_back(hit.path + ":" + std::to_string(hit.line));
  return paths;
}

TEST_F(GrepRepo, FixedStringsDropWithheldPathsAndListThemOnce) {
  auto found = grep_fixed_strings(repo.path(), {"", "alpha"}, std::nullopt);
  ASSERT_TRUE(found.ok()) << found.error().display();
  EXPECT_EQ(hit_paths(found.value()), (std::vector<std::string>{"src/a.py:1", "src/a.py:2", "src/b.py:1"}));
  EXPECT_EQ(found->withheld, (std::vector<std::string>{"gen/out.py", "keys/id_rsa"}));
  EXPECT_EQ(found->hits[1].text, "beta = alpha");
}

TEST_F(GrepRepo, SearchInARevisionStripsItsPrefix) {
  auto found = grep_fixed_strings(repo.path(), {"beta"}, head);
  ASSERT_TRUE(found.ok()) << found.error().display();
  EXPECT_EQ(hit_paths(found.value()), (std::vector<std::string>{"src/a.py:2"}));
  auto bad = grep_fixed_strings(repo.path(), {"beta"}, "-rf");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), git::GitError::Kind::InvalidRange);
  auto a_file = grep_fixed_strings(repo.path(), {"beta"}, "src/a.py");
  ASSERT_FALSE(a_file.ok());
  EXPECT_EQ(a_file.error().kind(), git::GitError::Kind::CommandFailed);
}

TEST_F(GrepRepo, NothingFoundIsNoError) {
  auto found = grep_fixed_strings(repo.path(), {"zzz-nowhere"}, std::nullopt);
  ASSERT_TRUE(found.ok()) << found.error().display();
  EXPECT_TRUE(found->hits.empty() && found->withheld.empty());
  auto files = grep_word_args(repo.path(), "zzz", {});
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->files.empty());
}

TEST_F(GrepRepo, WordSearchListsUntrackedFilesAndWholeWordsOnly) {
  repo.write("src/new.py", "x = alpha\n");
  auto files = grep_word_args(repo.path(), "alpha", {"src"});
  ASSERT_TRUE(files.ok()) << files.error().display();
  EXPECT_EQ(files->files, (std::vector<std::string>{repo / "src/a.py", repo / "src/new.py"}));
  auto everywhere = grep_word_args(repo.path(), "alpha", {});
  ASSERT_TRUE(everywhere.ok());
  EXPECT_EQ(everywhere->withheld, (std::vector<std::string>{"gen/out.py", "keys/id_rsa"}));
}

TEST_F(GrepRepo, BadPathListFailsBeforeGitRuns) {
  TempDir no_git;
  PathOverride path(no_git.path(), false);
  for (const char* bad : {"-x", ":(glob)*"}) {
    auto files = grep_word_args(repo.path(), "alpha", {bad});
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error().kind(), git::GitError::Kind::InvalidPath) << bad;
  }
  auto none = grep_fixed_strings(repo.path(), {}, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->hits.empty());
}

TEST(GrepPatternArgs, ListFileOfTheNonEmptyWordsRemovedWithTheValue) {
  std::string path;
  {
    PatternArgs patterns = grep_pattern_args({"one", "", "two"});
    ASSERT_TRUE(patterns.file);
    ASSERT_EQ(patterns.args.size(), 2u);
    EXPECT_EQ(patterns.args[0], "-f");
    path = patterns.args[1];
    EXPECT_EQ(testing::shell("cat " + testing::shell_quote(path)), "one\ntwo");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GrepPatternArgs, WordsOnTheCommandLineWhenNoFileCanBeWritten) {
  test_support::ScopedEnv tmpdir("TMPDIR", "/nonexistent-tavolin-tmp");
  PatternArgs patterns = grep_pattern_args({"one", "", "-two"});
  EXPECT_FALSE(patterns.file);
  EXPECT_EQ(patterns.args, (std::vector<std::string>{"-e", "one", "-e", "-two"}));
}

}  // namespace
}  // namespace tavolin::sanitize
