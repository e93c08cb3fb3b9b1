/*
 * Checks the hash that stands for a set of changes in a git repository, and the marker records
 * filed under it. The Fingerprint fixture builds a real repository with two commits; its tests
 * change files or history and compare the values before and after, mostly for the range "HEAD".
 * The parsing of raw diff records and the choice of paths to hash are tested without a repository.
 * ImpactMarker adds a cache directory of its own and looks markers up under "id-" followed by the
 * fingerprint.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "git_fixture.hpp"
#include "hook/fingerprint.hpp"
#include "hook/impact_marker.hpp"
#include "hook/records.hpp"
#include "scoped_env.hpp"
#include "util/fnv1a.hpp"

namespace tavolin::hook {
namespace {

using test_support::ScopedEnv;
using testing::FakeGit;
using testing::GitRepo;
using testing::PathOverride;
using testing::TempDir;
using testing::trimmed;

class Fingerprint : public ::testing::Test {
 protected:
  // Everything is committed, so each test starts from a clean tree and has to change something
  // before the range "HEAD" has a fingerprint. The second commit gives the range tests two ends
  // that differ in b.txt alone.
  void SetUp() override {
    repo.write("a.txt", "one\n");
    repo.write(".gitignore", "*.log\n");
    first = repo.commit("first");
    repo.write("b.txt", "two\n");
    second = repo.commit("second");
  }

  std::optional<std::string> fingerprint(const std::string& range = "HEAD") const {
    return worktree_fingerprint(repo.path(), range);
  }

  // Rewrites a file with the same bytes and a different modification time.
  void touch_later(const std::string& relative) const {
    // The bytes stay the same only for a file that already holds "edited\n", so callers write that
    // content first.
    repo.write(relative, "edited\n");
    // A fixed moment far in the past differs from the time of the write just above, however coarse
    // the file system's clock is.
    const struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
    ::utimensat(AT_FDCWD, (repo / relative).c_str(), times, 0);
  }

  GitRepo repo;
  std::string first, second;
};

TEST_F(Fingerprint, AbsentForACleanTreeAndChangedByEdits) {
  EXPECT_FALSE(fingerprint());
  repo.write("a.txt", "edited\n");
  const std::optional<std::string> edited = fingerprint();
  ASSERT_TRUE(edited);
  // A 64-bit hash written as hexadecimal digits, four bits each, takes 16 characters, leading
  // zeros included.
  EXPECT_EQ(edited->size(), 16u);
  EXPECT_EQ(edited->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fingerprint(), edited);

  touch_later("a.txt");  // same content: the content id decides
  EXPECT_EQ(fingerprint(), edited);
  repo.write("a.txt", "edited again\n");
  EXPECT_NE(fingerprint(), edited);
}

TEST_F(Fingerprint, UntrackedFilesCountIgnoredOnesDoNot) {
  repo.write("a.txt", "edited\n");
  const std::optional<std::string> edited = fingerprint();
  // The "*.log" rule committed in SetUp covers this file, so git does not list it as untracked.
  repo.write("debug.log", "ignored\n");
  EXPECT_EQ(fingerprint(), edited);
  repo.write("new.txt", "untracked\n");
  EXPECT_NE(fingerprint(), edited);
}

TEST_F(Fingerprint, ANewBaseCommitChangesItForTheSameDiff) {
  repo.write("a.txt", "edited\n");
  const std::optional<std::string> before = fingerprint();
  // An empty commit moves HEAD and leaves every file and the diff alone, so only the base commit
  // in the hash input can make the difference.
  repo.git("commit -q -m third --allow-empty");
  EXPECT_NE(fingerprint(), before);
}

TEST_F(Fingerprint, TwoCommitsIgnoreTheWorkingTree) {
  const std::optional<std::string> committed = fingerprint(first + ".." + second);
  ASSERT_TRUE(committed);
  repo.write("a.txt", "edited\n");
  repo.write("new.txt", "untracked\n");
  EXPECT_EQ(fingerprint(first + ".." + second), committed);
  // Three dots start from the merge base. As `first` is an ancestor of `second`, that is `first`
  // itself, and both spellings must agree.
  EXPECT_EQ(fingerprint(first + "..." + second), committed);

  // The hash input: version, top level, base commit, then path, mode and state.
  const std::string top = std::filesystem::canonical(repo.path()).string();
  const std::string blob = trimmed(repo.git("rev-parse " + second + ":b.txt"));
  // The expected value is rebuilt by hand, so a change to the order, the separator or the version
  // text has to be made here as well. A NUL byte follows each field, which keeps "ab", "c" apart
  // from "a", "bc"; its length is given explicitly because "\0" alone would make an empty view.
  uint64_t hash = util::kFnv1a64Offset;
  for (const std::string& text : {std::string("1.19.1"), top, first, std::string("b.txt"), std::string("100644"), blob})
    hash = util::fnv1a_64_extend(util::fnv1a_64_extend(hash, text), std::string_view("\0", 1));
  EXPECT_EQ(committed, util::fnv1a_hex(hash));

  // "A.." compares A with the working tree, untracked files included.
  EXPECT_NE(fingerprint(first + ".."), fingerprint(first + ".." + second));
}

TEST_F(Fingerprint, FailedHashingFallsBackToSizeAndTime) {
  repo.write("a.txt", "edited\n");
  FakeGit git("case \" $* \" in *' hash-object '*) exit 1;; esac\nexec /usr/bin/git \"$@\"");
  PathOverride path(git.path(), true);
  const std::optional<std::string> edited = fingerprint();
  ASSERT_TRUE(edited);
  // The bytes are unchanged and only the time moves. With content ids this leaves the fingerprint
  // alone, but here the time is part of what stands for the file.
  touch_later("a.txt");
  EXPECT_NE(fingerprint(), edited);
}

TEST_F(Fingerprint, ANestedRepositoryStandsForItsHead) {
  GitRepo nested;
  nested.write("n.txt", "n\n");
  nested.commit("n1");
  // Moved into the working tree, the repository shows up as one untracked entry of the outer one.
  std::filesystem::rename(nested.path(), repo / "nested");
  const std::optional<std::string> one = fingerprint();
  ASSERT_TRUE(one);
  // The empty commit touches no file of the nested repository, so the new value can only come from
  // its HEAD.
  testing::shell("git -C " + testing::shell_quote(repo / "nested") + " commit -q --allow-empty -m n2");
  EXPECT_NE(fingerprint(), one);
}

TEST_F(Fingerprint, RefusedRangesAndRepositories) {
  // Without this edit "HEAD" would have no fingerprint anyway, and the refusals below would prove
  // nothing.
  repo.write("a.txt", "edited\n");
  // A side that starts with "-" could be taken by git as an option, and `--output` makes it write
  // a file, so both ends of a range are tried.
  for (const char* range : {"", "-p", "--output=/tmp/x", "HEAD..--output=x", "HEAD ", "no-such-rev"})
    EXPECT_FALSE(fingerprint(range)) << range;
  TempDir plain;
  EXPECT_FALSE(worktree_fingerprint(plain.path(), "HEAD"));
}

TEST(FingerprintParts, RawDiffRecordsAndHashList) {
  const std::string zeros(40, '0');
  // Fields come in pairs, a description and then a path. The fourth description is malformed and
  // is skipped together with its path, and the last field has no partner, so four records remain.
  const std::vector<std::string> fields = {
      ":100644 100644 " + std::string(40, 'a') + " " + zeros + " M", "edited.txt",
      ":100644 000000 " + std::string(40, 'b') + " " + zeros + " D", "gone.txt",
      ":160000 160000 " + std::string(40, 'c') + " " + zeros + " M", "sub",
      ":100644 100644 bad status", "skipped.txt",
      ":000000 100755 " + zeros + " " + std::string(40, 'd') + " A", "added.sh",
      "trailing-field"};
  const std::vector<ChangeRecord> records = parse_diff_raw(fields);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].state, zeros);
  EXPECT_EQ(records[1].state, "deleted");
  EXPECT_EQ(records[2].mode, "160000");
  EXPECT_EQ(records[3].mode, "100755");
  EXPECT_EQ(records[3].state, std::string(40, 'd'));

  TempDir root;
  root.write("edited.txt", "x");
  root.write("sub/file", "x");
  std::filesystem::create_symlink("edited.txt", root / "link.txt");
  std::vector<ChangeRecord> with_link = records;
  with_link.push_back({"link.txt", "100644", ""});
  with_link.push_back({"missing.txt", "100644", ""});
  // Only edited.txt is a regular file on disk that still lacks a content id. gone.txt is deleted,
  // sub is a directory, added.sh already has its id, and missing.txt does not exist. link.txt is
  // left out although its record has a regular file's mode, so the disk is consulted too.
  EXPECT_EQ(paths_to_hash(root.path(), with_link), (std::vector<std::string>{"edited.txt"}));
}

class ImpactMarker : public Fingerprint {
 protected:
  void SetUp() override {
    // The repository is built first, and the variables are cleared before the cache is set, since
    // clearing them afterwards could undo it.
    Fingerprint::SetUp();
    test_support::clear_tavolin_variables();
    setenv("TAVOLIN_CACHE_DIR", cache.path().c_str(), 1);
  }
  TempDir cache;
};

TEST_F(ImpactMarker, StoresTheReportsFirstLineUnderThePendingChange) {
  repo.write("a.txt", "edited\n");
  record_impact_marker(repo.path(), "", "2 callers outside the diff\r\nmore", true);
  // The marker was recorded for the empty range but is looked up by the fingerprint of "HEAD".
  // With nothing staged, both describe the same change.
  const std::string name = "id-" + *fingerprint();
  std::optional<ShownReport> shown = read_shown_report(name, kImpactRecordMaxAge);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text, "2 callers outside the diff");
  EXPECT_TRUE(shown->partial);

  // If the first marker stayed, the check below could not tell whether the second call had written
  // one.
  remove_seen_record(name);
  ScopedEnv off("TAVOLIN_NO_MARKER", "");
  record_impact_marker(repo.path(), "HEAD", "line", false);
  EXPECT_FALSE(read_seen_record(name, kImpactRecordMaxAge));
}

// The empty range compares the working tree with the index: a staged change
// is never seen by its analysis, so it leaves no mark; "HEAD" saw it.
TEST_F(ImpactMarker, TheWorkingTreeMarksNothingWhileTheIndexDiffersFromHead) {
  repo.write("a.txt", "staged\n");
  repo.git("add a.txt");
  repo.write("b.txt", "unstaged\n");
  record_impact_marker(repo.path(), "", "line", false);
  EXPECT_FALSE(std::filesystem::exists(cache / "tavolin/seen"));
  record_impact_marker(repo.path(), "HEAD", "line", false);
  EXPECT_TRUE(read_shown_report("id-" + *fingerprint(), kImpactRecordMaxAge));
}

TEST_F(ImpactMarker, NothingForACleanTree) {
  record_impact_marker(repo.path(), "", "line", false);
  // Looking for the directory and not for one record shows that nothing was stored under any name.
  EXPECT_FALSE(std::filesystem::exists(cache / "tavolin/seen"));
}

}  // namespace
}  // namespace tavolin::hook
