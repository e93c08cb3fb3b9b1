/*
 * Checks which paths count as ignored, by git's own rules and by the `.tavolin/ignore` files of a
 * project. `check_ignored` maps an ignored path to true when git's rules matched it and to false
 * when a project pattern did; a path that is not ignored is absent. When the rules cannot be
 * evaluated, each asked path comes back as false, so a failure hides paths and never reveals them.
 * The tests cover the rewriting of patterns, the private list file, real repositories, folders
 * outside git, and fakes that fail or hang.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "git/ignore.hpp"
#include "resource/run_budget.hpp"
#include "git_fixture.hpp"
#include "sanitize/secret_paths.hpp"
#include "scoped_env.hpp"

namespace tavolin::git {
namespace {

using testing::FakeGit;
using testing::GitRepo;
using testing::PathOverride;
using testing::TempDir;

// A git that runs the real one except where `intercept` (a shell case branch) says otherwise.
std::string git_script(const std::string& intercept) {
  // The real git is looked up once and started by its full path: with the fake first on PATH, a
  // plain `git` would run this script again. The first call has to come before a `PathOverride`
  // takes effect, as it does when the fake is built first.
  static const std::string real_git = testing::trimmed(testing::shell("command -v git"));
  return "case \"$*\" in " + intercept + " esac\nexec " + real_git + " \"$@\"";
}

TEST(RewriteIgnoreLine, PatternsApplyBelowTheirDirectory) {
  struct Case {
    std::string prefix, line;
    std::optional<std::string> pattern;
  };
  // A slash at the start or in the middle ties a pattern to its directory, so `docs/api` becomes
  // `/pkg/docs/api`. A slash at the end does not, so `build/` may match at any depth below pkg.
  // The `!` moves to the front, trailing blanks are cut, and leading ones belong to the pattern. A
  // prefix starting with `#` is escaped, or git would take the line for a comment.
  const Case cases[] = {
      {"", "build/", "build/"},
      {"pkg", "build/", "pkg/**/build/"},
      {"pkg", "/gen", "/pkg/gen"},
      {"pkg", "docs/api", "/pkg/docs/api"},
      {"", "/gen", "/gen"},
      {"", "docs/api/", "/docs/api/"},
      {"pkg", "!keep.txt", "!pkg/**/keep.txt"},
      {"pkg", "!/keep.txt", "!/pkg/keep.txt"},
      {"pkg", "*.log   ", "pkg/**/*.log"},
      {"pkg", "  spaced", "pkg/**/  spaced"},
      {"pkg", "", std::nullopt},
      {"pkg", "   ", std::nullopt},
      {"pkg", "# a comment", std::nullopt},
      {"a*b/[x]", "secret", "a\\*b/\\[x]/**/secret"},  // a directory's glob characters stay literal
      {"#tmp", "x", "\\#tmp/**/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_ignore_line(c.prefix, c.line), c.pattern) << c.prefix << " " << c.line;
}

TEST(TempListFile, PrivateDirectoryRemovedWithTheFile) {
  // Both names are copied out of the inner scope, so they can still be checked once the file
  // object has been destroyed.
  std::string dir, path;
  {
    std::optional<TempListFile> file = temp_list_file("one\ntwo");
    ASSERT_TRUE(file);
    path = file->path();
    dir = std::filesystem::path(path).parent_path().string();
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    // The modes give access to the owner alone, for the directory as well as the file.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(testing::shell("cat " + testing::shell_quote(path)), "one\ntwo");
    EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("tavolin-ignore-"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

class ProjectIgnoreRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order matters: `!keep.txt` has to follow `*.txt`, because the last matching pattern decides.
    repo.write("pkg/.tavolin/ignore", "build/\n/gen\n*.txt\n!keep.txt\n");
    // Hits are paired with near misses: `build/root.o` lies outside pkg, and `pkg/src/gen` is not
    // the anchored `/gen`. All are committed, so the tests also show that tracked files are
    // matched.
    for (const char* file : {"pkg/a/build/out.o", "pkg/gen/g.py", "build/root.o", "pkg/keep.txt", "pkg/x.txt",
                             "pkg/src/gen/deep.py", "src/app.py"})
      repo.write(file, "x\n");
    repo.commit("files");
  }
  GitRepo repo;
};

TEST_F(ProjectIgnoreRules, OwnIgnoreFilesApplyBelowTheirDirectory) {
  const std::vector<std::string> asked = {"pkg/a/build", "pkg/a/build/out.o", "pkg/gen", "pkg/gen/g.py",
                                          "build/root.o", "pkg/keep.txt", "pkg/x.txt", "pkg/src/gen/deep.py",
                                          "src/app.py"};
  const IgnoreAnswer expected = {{"pkg/a/build", false}, {"pkg/a/build/out.o", false}, {"pkg/gen", false},
                                 {"pkg/gen/g.py", false}, {"pkg/x.txt", false}};
  // Both modes agree here: a project pattern on a directory also covers the files below it under
  // own_match, unlike git's own patterns.
  EXPECT_EQ(check_ignored(repo.path(), asked, true), expected);
  EXPECT_EQ(check_ignored(repo.path(), asked, false), expected);
}

TEST_F(ProjectIgnoreRules, UntrackedIgnoredIgnoreFileDoesNotApply) {
  repo.write(".gitignore", "other/\n");
  repo.write("other/.tavolin/ignore", "*.py\n");
  repo.write("other/o.py", "x\n");
  repo.write("lib/l.py", "x\n");
  // The value true shows that the `.gitignore` rule decided; had the ignore file inside `other/`
  // been applied, its `*.py` would have given false.
  EXPECT_EQ(check_ignored(repo.path(), {"other/o.py", "lib/l.py"}, false), (IgnoreAnswer{{"other/o.py", true}}));
}

TEST_F(ProjectIgnoreRules, UntrackedIgnoreFilesApplyAndLookalikesDoNot) {
  repo.write("lib/.tavolin/ignore", "*.gen.py\n");
  // The directory is called `x.tavolin`, so it only ends like the real name. If it were read,
  // `lib/b.py` would be ignored.
  repo.write("lib/x.tavolin/ignore", "*.py\n");
  repo.write(".tavolin/ignore", "/top.py\n");
  const std::vector<std::string> asked = {"lib/a.gen.py", "lib/b.py", "lib/x/c.py", "top.py", "src/app.py"};
  EXPECT_EQ(check_ignored(repo.path(), asked, true), (IgnoreAnswer{{"lib/a.gen.py", false}, {"top.py", false}}));
}

TEST(GitIgnoreRules, OwnMatchLeavesOutPathsUnderAnIgnoredDirectory) {
  GitRepo repo;
  repo.write(".gitignore", "vendor/\n*.log\n");
  repo.write("vendor/lib.py", "x\n");
  repo.write("debug.log", "x\n");
  repo.git("add .gitignore");
  // The file has to be forced in, as `git add` refuses ignored paths.
  repo.git("add -f vendor/lib.py");
  repo.commit("tracked vendor");
  const std::vector<std::string> asked = {"vendor/lib.py", "debug.log", "main.py"};
  // `vendor/lib.py` is matched only through its directory, so own_match leaves it out, while
  // `debug.log` is matched by name. Without own_match both are ignored, and `ignored_path_set`
  // answers in that way.
  EXPECT_EQ(check_ignored(repo.path(), asked, true), (IgnoreAnswer{{"debug.log", true}}));
  EXPECT_EQ(check_ignored(repo.path(), asked, false), (IgnoreAnswer{{"vendor/lib.py", true}, {"debug.log", true}}));
  EXPECT_EQ(ignored_path_set(repo.path(), asked), (std::unordered_set<std::string>{"vendor/lib.py", "debug.log"}));
  // Plain paths share the query and are judged without own_match.
  EXPECT_EQ(check_ignored(repo.path(), {"debug.log", "main.py"}, true, {"vendor/lib.py", "main.py"}),
            (IgnoreAnswer{{"vendor/lib.py", true}, {"debug.log", true}}));
}

TEST(GitIgnoreRules, OutsideGitAScratchRepositoryLeavesNothingBehind) {
  // Both folders are made before TMPDIR changes. Otherwise root would lie inside tmp, and the
  // emptiness check below could not hold.
  TempDir tmp, root;
  test_support::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  root.write(".gitignore", "*.log\n");
  root.write("sub/.tavolin/ignore", "secret/\n");
  root.write("sub/secret/s.py", "x\n");
  root.write("a.log", "x\n");
  root.write("b.py", "x\n");
  // The root is no repository, yet its `.gitignore` counts as git's own rule and the project file
  // still applies below `sub`.
  EXPECT_EQ(check_ignored(root.path(), {"a.log", "sub/secret/s.py", "b.py"}, true),
            (IgnoreAnswer{{"a.log", true}, {"sub/secret/s.py", false}}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  EXPECT_FALSE(std::filesystem::exists(root / ".git"));
}

TEST(GitIgnoreRules, EveryAskedPathCountsAsIgnoredWhenTheRulesCannotBeEvaluated) {
  GitRepo repo;
  repo.write("a.py", "x\n");
  repo.write(".tavolin/ignore", "gen/\n");
  repo.commit("one");
  GitRepo unreadable;
  unreadable.write(".tavolin/ignore", "x\n");
  unreadable.commit("ignore file");
  // The index still lists the ignore file but its patterns cannot be read, so nobody can tell
  // which paths they would cover.
  std::filesystem::remove(unreadable / ".tavolin/ignore");  // tracked, gone from the work tree
  // Exit status 128 is git's fatal error; a check that merely finds nothing ignored exits with 1
  // and must not be taken for a failure.
  FakeGit failing_check(git_script("*check-ignore*) exit 128;;"));
  TempDir no_git;

  const std::vector<std::string> asked = {"a.py", "b.py"};
  const IgnoreAnswer closed = {{"a.py", false}, {"b.py", false}};
  EXPECT_EQ(check_ignored(unreadable.path(), asked, true), closed);
  EXPECT_EQ(check_ignored(repo.path() + "/missing", asked, false), closed);
  {
    PathOverride path(failing_check.path(), true);
    EXPECT_EQ(check_ignored(repo.path(), asked, true), closed);
    // Made while the fake is active, which works because only `check-ignore` is intercepted and
    // init and config reach the real git.
    GitRepo plain;
    EXPECT_EQ(check_ignored(plain.path(), asked, true), closed);  // no project patterns at all
  }
  {
    // PATH now holds just an empty folder, so no git can be started at all.
    PathOverride path(no_git.path(), false);
    EXPECT_EQ(check_ignored(repo.path(), asked, false), closed);
    EXPECT_TRUE(check_ignored(repo.path(), {}, false).empty());  // nothing asked, nothing run
  }
}

TEST(GitIgnoreRules, ABareRepositoryHasOnlyGitsOwnRules) {
  // A bare repository's folder is the git directory itself, which is why the exclude file is
  // written straight to `info/exclude` below.
  GitRepo bare("--bare");
  const std::vector<std::string> asked = {"a.py", "docs/b.py", "c.log"};
  EXPECT_EQ(check_ignored(bare.path(), asked, true), IgnoreAnswer{});
  bare.write("info/exclude", "*.log\n");
  EXPECT_EQ(check_ignored(bare.path(), asked, true), (IgnoreAnswer{{"c.log", true}}));
}

TEST(GitIgnoreRules, WithoutTemporaryFilesOnlyTheProjectRulesFailClosed) {
  GitRepo with_rules, without_rules;
  with_rules.write(".tavolin/ignore", "gen/\n");
  with_rules.commit("rules");
  without_rules.write(".gitignore", "*.log\n");
  without_rules.commit("rules");
  // Set after the repositories are made, since they need a working temporary folder themselves.
  test_support::ScopedEnv tmpdir("TMPDIR", "/nonexistent-tavolin-tmp");
  // The project patterns cannot be written out, so `a.py` counts as ignored though nothing matches
  // it. The second repository has no such patterns and is answered as usual.
  EXPECT_EQ(check_ignored(with_rules.path(), {"a.py"}, true), (IgnoreAnswer{{"a.py", false}}));
  EXPECT_EQ(check_ignored(without_rules.path(), {"a.py", "b.log"}, true), (IgnoreAnswer{{"b.log", true}}));
}

TEST(GitIgnoreRules, LongQueriesAnswerAsShortOnesAndFailClosedWhole) {
  GitRepo repo;
  repo.write(".gitignore", "vendor/\n*.log\n");
  repo.write(".tavolin/ignore", "gen/\n");
  repo.write("vendor/v.py", "x\n");
  repo.commit("rules");
  std::vector<std::string> asked;
  // This gives 12000 file names, 2000 below vendor and 1200 below gen: 15200 distinct paths, asked
  // once as a whole and once in 16 slices of at most 1000. As no path repeats, merging the slices
  // loses no answer.
  for (int i = 0; i < 6000; ++i) {
    const std::string dir = "d" + std::to_string(i % 700) + "/";
    asked.push_back(dir + "f" + std::to_string(i) + ".py");
    asked.push_back(dir + "f" + std::to_string(i) + ".log");
    if (i % 3 == 0) asked.push_back("vendor/v" + std::to_string(i) + ".py");
    if (i % 5 == 0) asked.push_back("gen/g" + std::to_string(i) + ".py");
  }
  for (bool own_match : {true, false}) {
    IgnoreAnswer in_short_queries;
    for (size_t start = 0; start < asked.size(); start += 1000) {
      const std::vector<std::string> slice(asked.begin() + start, asked.begin() + std::min(asked.size(), start + 1000));
      in_short_queries.merge(check_ignored(repo.path(), slice, own_match));
    }
    const IgnoreAnswer whole = check_ignored(repo.path(), asked, own_match);
    EXPECT_EQ(whole, in_short_queries);
    EXPECT_EQ(whole.at("d1/f1.log"), true);
    EXPECT_EQ(whole.at("gen/g5995.py"), false);
    // Vendor paths match through their directory alone, so they appear only without own_match.
    EXPECT_EQ(whole.count("vendor/v5997.py"), own_match ? 0u : 1u);
    EXPECT_EQ(whole.count("d699/f5599.py"), 0u);
  }
  // One part's child failing leaves no path judged by the others alone.
  FakeGit failing_part(git_script(
      "*check-ignore*) input=$(mktemp); cat > \"$input\"; if grep -q f5999.py \"$input\"; then exit 128; fi;"
      " exec " + testing::trimmed(testing::shell("command -v git")) + " \"$@\" < \"$input\";;"));
  PathOverride path(failing_part.path(), true);
  const IgnoreAnswer closed = check_ignored(repo.path(), asked, true);
  // The sizes can be equal because the asked paths are distinct. `d1/f1.py` is near the start and
  // matches no rule, yet it is withheld along with the rest.
  EXPECT_EQ(closed.size(), asked.size());
  EXPECT_EQ(closed.at("d1/f1.py"), false);
}

TEST(GitIgnoreRules, ScratchInitialisationRunsUnderTheRequestTimeout) {
  TempDir root;
  // The folder is not a repository, so a scratch one must be initialised, and that step sleeps for
  // 30 s here. Finishing within 20 s shows that the child was stopped early, with room to spare
  // for a slow machine.
  FakeGit slow_init(git_script("*init*) sleep 30;;"));
  PathOverride path(slow_init.path(), true);
  resource::RequestTimeoutScope timeout(1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(check_ignored(root.path(), {"a.py"}, false), (IgnoreAnswer{{"a.py", false}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // not left to hang
}

TEST(WithheldPathsAskingGit, SecretGitDirectoryAndIgnoredPathsInInputOrder) {
  GitRepo repo;
  repo.write(".gitignore", "build/\n");
  repo.write("docs/a.md", "x\n");
  repo.commit("docs");
  // Each entry is withheld for its own reason: the git directory, a secret file name, an ignored
  // directory. `.github` merely begins like `.git` and passes, and the repeated path is reported
  // twice, as the answer keeps duplicates.
  const std::vector<std::string> asked = {"a.py", ".git/config", "x/credentials", "build/out.o", "docs/a.md",
                                          ".github/ci.yml", "build/out.o"};
  EXPECT_EQ(sanitize::withheld_paths(repo.path(), asked),
            (std::vector<std::string>{".git/config", "x/credentials", "build/out.o", "build/out.o"}));
}

}  // namespace
}  // namespace tavolin::git
