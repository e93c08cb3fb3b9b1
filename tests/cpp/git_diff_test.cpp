/*
 * Checks how git's diff output is requested and read: the command line, hunk headers, lists of
 * changed, deleted and renamed names, and the unquoting and resolving of paths. Odd or malformed
 * output comes from a fake git that prints canned bytes, while ordinary behaviour is checked
 * against real repositories. The readers find git through PATH, so a `PathOverride` must outlive
 * each call that is meant to reach the fake. Throughout, a path that leads out of the root is left
 * out or refused.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "git/diff.hpp"
#include "git_fixture.hpp"

namespace tavolin::git {
namespace {

using testing::FakeGit;
using testing::GitRepo;
using testing::PathOverride;
using testing::TempDir;
using namespace std::string_literals;

// Holds the path as text, so the defaulted comparison is by value and a whole hunk list can be
// checked in one step.
struct HunkView {
  std::string path;
  uint32_t new_start, new_count, old_start, old_count;
  bool operator==(const HunkView&) const = default;
};

std::vector<HunkView> views(const std::vector<DiffHunk>& hunks) {
  std::vector<HunkView> out;
  for (const DiffHunk& h : hunks) out.push_back({*h.path, h.new_start, h.new_count, h.old_start, h.old_count});
  return out;
}

// A fake git whose diff prints the canned output in `diff.out` beside it; the
// index a work-tree diff reads a copy of lives there too.
class CannedDiff {
 public:
  explicit CannedDiff(const std::string& output)
      : fake_("case \" $* \" in *\" rev-parse \"*) echo " + canned_.path() + "/index;; *) cat " + canned_.path() +
              "/diff.out;; esac") {
    canned_.write("diff.out", output);
  }
  const std::string& path() const { return fake_.path(); }

 private:
  // Declared before the fake, and so built first: the fake's script is put together from this
  // folder's path.
  TempDir canned_;
  FakeGit fake_;
};

TEST(DiffHunks, HeaderForms) {
  TempDir root, outside;
  outside.write("x", "outside the root");
  // `escape/x` looks like a plain path inside the root and exists, but resolves outside it through
  // this link.
  std::filesystem::create_symlink(outside.path(), root / "escape");
  CannedDiff canned(
      "@@ -1 +1 @@ before any file header\n"
      "diff --git a/a.rs b/a.rs\n"
      "--- a/a.rs\n"
      "+++ b/a.rs\n"
      "@@ -3 +3 @@ fn x\n"
      "-old\n+new\n"
      "@@ -10,0 +11,2 @@\n"
      "@@ -5,2 +4,0 @@\r\n"
      "@@ -1,99999999999 +1 @@ too big\n"
      "diff --git a/gone.txt b/gone.txt\n"
      "--- a/gone.txt\n"
      "+++ /dev/null\n"
      "@@ -1,2 +0,0 @@\n"
      "diff --git a/new.txt b/new.txt\n"
      "--- /dev/null\n"
      "+++ b/new.txt\n"
      "@@ -0,0 +1 @@\n"
      "diff --git \"a/caf\\303\\251 x.txt\" \"b/caf\\303\\251 x.txt\"\n"
      "--- \"a/caf\\303\\251 x.txt\"\n"
      "+++ \"b/caf\\303\\251 x.txt\"\n"
      "@@ -2 +2 @@\n"
      "diff --git a/../outside b/../outside\n"
      "--- a/../outside\n"
      "+++ b/../outside\n"
      "@@ -1 +1 @@\n"
      "diff --git a/escape/x b/escape/x\n"
      "--- a/escape/x\n"
      "+++ b/escape/x\n"
      "@@ -7 +7 @@\n");
  PathOverride path(canned.path(), true);
  auto hunks = diff_hunks(root.path(), std::nullopt, {});
  ASSERT_TRUE(hunks.ok()) << hunks.error().display();
  const std::string r = root.path() + "/";
  // Six of the ten hunks survive. The first has no file to belong to, 99999999999 does not fit a
  // 32-bit count, and the last two lead outside the root. A missing count means 1, so `-3 +3`
  // reads as 3,1 on both sides, and a carriage return after the header does no harm. A deleted
  // file takes its path from the old side, since its new side is /dev/null.
  EXPECT_EQ(views(hunks.value()), (std::vector<HunkView>{
                                      {r + "a.rs", 3, 1, 3, 1},
                                      {r + "a.rs", 11, 2, 10, 0},
                                      {r + "a.rs", 4, 0, 5, 2},
                                      {r + "gone.txt", 0, 0, 1, 2},
                                      {r + "new.txt", 1, 1, 0, 0},
                                      {r + "caf\u00e9 x.txt", 2, 1, 2, 1},
                                  }));
}

TEST(DiffCommand, RangeChecks) {
  const std::vector<std::string> base = {"diff", "--no-textconv", "--no-ext-diff", "--no-color", "--src-prefix=a/",
                                         "--dst-prefix=b/", "--inter-hunk-context=0", "--ignore-submodules=dirty",
                                         "--submodule=short"};
  // The order is fixed options, the caller's options, range, `--`, paths. The range is passed on
  // with its outer blanks, although the checks look past them.
  auto with_range = diff_command({"--unified=0"}, std::string(" HEAD~1..main "), {"src/a.rs"});
  ASSERT_TRUE(with_range.ok());
  std::vector<std::string> expected = base;
  for (const char* arg : {"--unified=0", " HEAD~1..main ", "--", "src/a.rs"}) expected.emplace_back(arg);
  EXPECT_EQ(with_range.value(), expected);
  EXPECT_EQ(diff_command({}, std::nullopt, {}).value(), base);
  // These fail for a leading dot, slash or dash on either end of the range, a blank inside it, or
  // nothing but blanks; the no-break space counts as a blank too. A leading dash matters most, as
  // git would read it as an option. The error carries the text as it was given.
  for (const char* bad : {".x", " /x", "a b", "-x", "a..-b", "   ", "a\u00a0b"}) {
    auto refused = diff_command({}, std::string(bad), {});
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error(), GitError::invalid_range(bad));
  }
  EXPECT_TRUE(diff_command({}, std::string("a...b"), {}).ok());
  std::vector<std::string> range_only = base;
  // The `--` follows a range even without paths, so git cannot take the range for a file name.
  // With neither range nor paths it is left out.
  for (const char* arg : {"HEAD~1", "--"}) range_only.emplace_back(arg);
  EXPECT_EQ(diff_command({}, std::string("HEAD~1"), {}).value(), range_only);
  // One bad path refuses the whole command, not just that path.
  EXPECT_EQ(diff_command({}, std::nullopt, {"ok", "../x"}).error(), GitError::invalid_path("../x"));
}

TEST(DiffReaders, RealRepository) {
  GitRepo repo;
  repo.write("keep.txt", "1\n2\n3\n");
  repo.write("old name.txt", "a fairly long text that survives a rename\nline two\nline three\n");
  repo.write("gone.txt", "bye\n");
  const std::string base = repo.commit("base");
  repo.write("keep.txt", "1\nTWO\n3\n");
  // The move keeps the content unchanged, so git pairs the two names as a rename. The name with a
  // blank also shows that names are not split at blanks.
  repo.git("mv 'old name.txt' 'new name.txt'");
  repo.git("rm -q gone.txt");
  const std::string head = repo.commit("change");
  const std::string range = base + ".." + head;

  auto renames = diff_renames(repo.path(), range, {});
  ASSERT_TRUE(renames.ok());
  // Renames come back relative to the repository, whereas the deleted and changed names below are
  // joined to its root.
  EXPECT_EQ(renames.value(), (std::vector<std::pair<std::string, std::string>>{{"old name.txt", "new name.txt"}}));
  auto deleted = diff_deleted_names(repo.path(), range, {});
  // A renamed file is not counted as deleted, and the changed list shows it under its new name
  // only.
  EXPECT_EQ(deleted.value(), (std::set<std::string>{repo / "gone.txt"}));
  auto changed = diff_changed_names(repo.path(), range, {});
  EXPECT_EQ(changed.value(), (std::vector<std::string>{repo / "gone.txt", repo / "keep.txt", repo / "new name.txt"}));
  auto hunks = diff_hunks(repo.path(), range, {"keep.txt"});
  ASSERT_TRUE(hunks.ok());
  EXPECT_EQ(views(hunks.value()), (std::vector<HunkView>{{repo / "keep.txt", 2, 1, 2, 1}}));
  auto text = diff_text(repo.path(), range, {"keep.txt"});
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("-2\n+TWO\n"), std::string::npos);
  // This range passes the textual checks, so the failure comes from git itself and has the kind
  // CommandFailed.
  auto failed = diff_text(repo.path(), std::string("nosuch..HEAD"), {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), GitError::Kind::CommandFailed);
}

TEST(DiffReaders, RangeNamingAFileFailsAsRevision) {
  GitRepo repo;
  repo.write("src/app.py", "x = 1\n");
  repo.commit("base");
  // The uncommitted edit matters: were the argument taken as a path, git would succeed and print
  // this change. Failing with a bad revision shows that the range was read as a range.
  repo.write("src/app.py", "x = 2\n");
  auto text = diff_text(repo.path(), std::string("src/app.py"), {});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind(), GitError::Kind::CommandFailed);
  EXPECT_NE(text.error().display().find("bad revision 'src/app.py'"), std::string::npos) << text.error().display();
  auto hunks = diff_hunks(repo.path(), std::string("src/app.py"), {});
  EXPECT_FALSE(hunks.ok());
}

TEST(DiffReaders, MalformedNamesAndRenamesAreSkipped) {
  TempDir root;
  // The `s` suffix keeps the NUL bytes that separate the entries; as a plain C string the text
  // would end at the first one.
  CannedDiff canned("a/../x\0../x\0a/../../x\0/abs\0R100\0old\0new\0M\0R090\0only-old\0"s);
  PathOverride path(canned.path(), true);
  // The same bytes are read in two ways. As names, each entry stands alone, and those leading
  // above the root or starting with a slash are dropped, while `a/../x` stays inside and is kept.
  // As renames, R100 takes the next two entries, and R090 has only one left, so it yields nothing.
  EXPECT_EQ(diff_changed_names(root.path(), std::nullopt, {}).value(),
            (std::vector<std::string>{root / "a/../x", root / "R100", root / "old", root / "new", root / "M",
                                      root / "R090", root / "only-old"}));
  EXPECT_EQ(diff_renames(root.path(), std::nullopt, {}).value(),
            (std::vector<std::pair<std::string, std::string>>{{"old", "new"}}));
}

TEST(DiffPaths, UnquoteTable) {
  struct Case {
    const char* quoted;
    std::string expected;
  };
  // Octal escapes are bytes: 303 251 is the UTF-8 form of é, 377 alone is not valid UTF-8 and
  // becomes the replacement character, and 501 is 321, which keeps its low eight bits, 65 or A. An
  // unknown escape keeps its backslash, as does one right before the closing quote. A lone quote
  // has no partner and stays as it is.
  for (const Case& c : std::vector<Case>{{"\"caf\\303\\251\"", "caf\u00e9"},
                                         {"\"a\\tb\\n\\\"q\\\"\\\\\"", "a\tb\n\"q\"\\"},
                                         {"\"a\\qb\"", "a\\qb"},
                                         {"\"trail\\\"", "trail\\"},
                                         {"\"\\377\"", "\xEF\xBF\xBD"},
                                         {"\"\\501\"", "A"},
                                         {"plain", "plain"},
                                         {"\"", "\""}}) {
    EXPECT_EQ(unquote_path(c.quoted), c.expected) << c.quoted;
  }
}

TEST(DiffPaths, ResolveRepoPath) {
  TempDir root, outside;
  root.write("in/file.txt", "x");
  outside.write("secret.txt", "s");
  std::filesystem::create_symlink(outside.path(), root / "link");
  EXPECT_EQ(resolve_repo_path(root.path(), "in/file.txt"), root / "in/file.txt");
  // A path need not exist to resolve, or hunks of deleted files would be lost.
  EXPECT_EQ(resolve_repo_path(root.path(), "deleted/file.txt"), root / "deleted/file.txt");
  EXPECT_EQ(resolve_repo_path(root.path(), "link/secret.txt"), std::nullopt);
  EXPECT_EQ(resolve_repo_path(root.path(), "../x"), std::nullopt);
  // Refused although it would end up inside the root: here the `..` itself is enough.
  EXPECT_EQ(resolve_repo_path(root.path(), "in/../in/file.txt"), std::nullopt);
  EXPECT_EQ(resolve_repo_path(root.path(), "/etc/passwd"), std::nullopt);
  EXPECT_EQ(diff_header_path("+++ b/../x", root.path()), std::nullopt);
  // A header naming /dev/null is still recognised and tells its side, but has no path; a header
  // with a refused path gives no result at all.
  auto dev_null = diff_header_path("--- /dev/null", root.path());
  ASSERT_TRUE(dev_null);
  EXPECT_EQ(dev_null->side, DiffSide::Old);
  EXPECT_FALSE(dev_null->path);
  auto tabbed = diff_header_path("+++ b/in/file.txt\t", root.path());
  ASSERT_TRUE(tabbed);
  EXPECT_EQ(tabbed->path, root / "in/file.txt");
}

}  // namespace
}  // namespace tavolin::git
