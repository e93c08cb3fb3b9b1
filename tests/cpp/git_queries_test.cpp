/*
 * Runs the history and content queries against scratch repositories and checks both what they
 * return and how they fail. The commit queries answer a bad revision with an empty string, an
 * empty list or zero, while the blob and listing queries return a result that can hold an error.
 * HistoryRepo builds one fixed history for the message and count checks; the other tests build
 * their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <tuple>

#include "git/commit_text.hpp"
#include "git/queries.hpp"
#include "git_fixture.hpp"
#include "source/source_reader.hpp"

namespace tavolin::git {
namespace {

using testing::GitRepo;
using testing::trimmed;

TEST(CommitText, ScanCutsLongPiecesByCharacters) {
  const std::string exact(2000, 'x');
  // The cut at 2000 characters leaves 1999 y and the blank, and the blank goes before the ellipsis
  // is added.
  const std::string long_piece = std::string(1999, 'y') + " z";  // 2001 characters, a blank at 2000
  const std::string wide = std::string(3, 'w') + "\u00e9\u00e9";     // 5 characters, 7 bytes
  // Pieces are split at 0x1e and trimmed, and blank ones are dropped: five go in, three come out.
  EXPECT_EQ(scan_commit_text(" first \x1e\x1e  \n\x1e" + exact + "\x1e" + long_piece, 2000),
            (std::vector<std::string>{"first", exact, std::string(1999, 'y') + "\u2026"}));
  EXPECT_EQ(scan_commit_text(wide, 4), (std::vector<std::string>{"www\u00e9\u2026"}));
  EXPECT_TRUE(scan_commit_text("", 2000).empty());
}

class HistoryRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    base = repo.commit("base", 1700000000);
    blank = repo.commit("   ", 1700000001);
    for (int i = 1; i <= 25; ++i)
      repo.commit("commit " + std::to_string(i) + "\n\nbody " + std::to_string(i), 1700000010 + i);
    head = repo.commit(std::string(2001, 'm'), 1700000200);
  }
  GitRepo repo;
  std::string base, blank, head;
};

TEST_F(HistoryRepo, MessagesAndCounts) {
  std::vector<std::string> messages = commit_messages(repo.path(), base, head);
  // The range holds 27 commits, 26 of them with text, but the list stops at the 20 newest, newest
  // first.
  ASSERT_EQ(messages.size(), 20u);
  EXPECT_EQ(messages[0], std::string(2000, 'm') + "\u2026");
  EXPECT_EQ(messages[1], "commit 25\n\nbody 25");
  EXPECT_TRUE(commit_messages(repo.path(), base, blank).empty());  // a blank message gives none
  EXPECT_EQ(count_commits(std::make_pair(base, head), repo.path()), 27u);
  EXPECT_EQ(count_commits(std::nullopt, repo.path()), 0u);
  EXPECT_EQ(count_commits(std::make_pair(base, std::string("nosuch")), repo.path()), 0u);
  EXPECT_TRUE(commit_messages(repo.path(), base, "nosuch").empty());
  EXPECT_TRUE(commit_messages(repo.path(), "-x", head).empty());
  EXPECT_EQ(commit_message(repo.path(), base), "base");
  EXPECT_EQ(commit_message(repo.path(), blank), "");
  // The blank line between subject and body is dropped here, whereas commit_messages keeps it.
  EXPECT_EQ(commit_message(repo.path(), "HEAD~1"), "commit 25\nbody 25");
  EXPECT_EQ(commit_message(repo.path(), "nosuch"), "");
}

TEST(CommitMessage, AFileNameIsNoRevision) {
  GitRepo repo;
  repo.write("src/app.py", "x = 1\n");
  repo.commit("touches the file");
  // Git can read a bare argument as a path, and then the last commit touching the file would
  // answer.
  EXPECT_EQ(commit_message(repo.path(), "src/app.py"), "");
}

TEST(ShowBytes, ContentAndFailures) {
  GitRepo repo;
  repo.write("dir/a.txt", "caf\xE9\n");
  const std::string head = repo.commit("one");
  // The query turns backslashes into the forward slashes that git paths use.
  EXPECT_EQ(show_bytes(repo.path(), head, "dir\\a.txt").value(), "caf\xE9\n");
  EXPECT_EQ(show_text(repo.path(), head, "dir/a.txt").value(), "caf\xEF\xBF\xBD\n");
  auto missing = show_bytes(repo.path(), head, "nope.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), GitError::Kind::CommandFailed);
  EXPECT_TRUE(missing.error().display().starts_with("git show failed: fatal: ")) << missing.error().display();
  EXPECT_EQ(show_bytes(repo.path(), "-p", "a").error(), GitError::invalid_range("-p"));
}

// Enough blobs for the sizes to be asked in parts, a link, a submodule entry
// and a blob missing from the object store.
TEST(RevisionListing, SizesMatchGitsOwnListing) {
  GitRepo repo;
  for (int i = 0; i < 4500; ++i)
    repo.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", std::string(i % 97, 'x'));
  // No other file has this content, so removing its object damages this path alone.
  repo.write("lost.txt", "only here\n");
  std::filesystem::create_symlink("d0/f0.txt", repo / "link.txt");
  const std::string module_id = repo.commit("base");
  repo.git("update-index --add --cacheinfo 160000," + module_id + ",module");
  repo.git("commit -q -m files");
  const std::string lost = trimmed(repo.git("rev-parse HEAD:lost.txt"));
  std::filesystem::remove(repo / (".git/objects/" + lost.substr(0, 2) + "/" + lost.substr(2)));

  const source::SourceReader reader(repo.path(), "HEAD");
  auto listed = ls_tree_sizes(&reader, {});
  ASSERT_TRUE(listed.ok());
  std::vector<std::tuple<std::string, std::string, uint64_t>> rows;
  for (const LsTreeEntry& entry : *listed.value()) rows.emplace_back(entry.path, entry.oid, entry.size);
  EXPECT_EQ(rows, sized_listing(repo));
  // The link, the submodule entry and the lost blob are left out, and only the numbered files
  // remain.
  EXPECT_EQ(rows.size(), 4500u);
  auto filtered = ls_tree_sizes(&reader, {"d3"});
  ASSERT_TRUE(filtered.ok());
  // i % 7 == 3 holds for 3, 10, ... 4497, which is 643 files.
  EXPECT_EQ(filtered.value()->size(), 643u);
  EXPECT_FALSE(ls_tree_sizes(&reader, {"nothing-here"}).value()->size());
}

}  // namespace
}  // namespace tavolin::git
