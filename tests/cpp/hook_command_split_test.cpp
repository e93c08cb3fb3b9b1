/*
 * Feeds shell command lines to split_invocations and checks which tool runs come out, with their
 * arguments, their directory and whether their output is piped or redirected. Most tests go
 * through expect_runs, which compares the runs field by field with a list; the last two call the
 * helpers for variables, home and joined directories directly. Tests whose result depends on HOME
 * set or clear it first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hook/command_split.hpp"
#include "scoped_env.hpp"

namespace tavolin::hook {
namespace {

using test_support::ScopedEnv;
using Args = std::vector<std::string>;

// Cases fill this by position and may stop after `dir`, since the two flags default to false. A
// new field belongs at the end, or the values of every braced case shift.
struct Expected {
  std::string action;
  Args args;
  std::optional<std::string> dir;
  bool captured = false;
  bool unresolved = false;
};

void expect_runs(const char* command, const std::vector<Expected>& expected) {
  const std::vector<Invocation> runs = split_invocations(command);
  // This has to stop the function: the loop is bounded by `runs` but also indexes `expected`, so a
  // longer result would read past its end.
  ASSERT_EQ(runs.size(), expected.size()) << command;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].action, expected[i].action) << command;
    EXPECT_EQ(runs[i].args, expected[i].args) << command;
    EXPECT_EQ(runs[i].output_captured, expected[i].captured) << command;
    EXPECT_EQ(runs[i].dir_unresolved, expected[i].unresolved) << command;
    // For an unresolved run the std::nullopt in the case is only a placeholder. For a resolved one
    // it is compared, and means that the line names no directory.
    if (!expected[i].unresolved) {
      EXPECT_EQ(runs[i].dir, expected[i].dir) << command;
    }
  }
}

TEST(CommandSplit, DirectoriesFollowTheLine) {
  ScopedEnv home("HOME", "/home/me/");
  expect_runs("cd repo && git commit -m x", {{"commit", {"-m", "x"}, "repo"}});
  // The `cd` ends with its parentheses: `add` runs in "sub", while `commit` is back where the line
  // started.
  expect_runs("(cd sub && git add .) && git commit -m x", {{"add", {"."}, "sub"}, {"commit", {"-m", "x"}, std::nullopt}});
  expect_runs("git -C ../other -c core.pager=cat log", {{"log", {}, "../other"}});
  expect_runs("git -C a -C b status", {{"status", {}, "a/b"}});
  expect_runs("cd /srv && git -C /abs diff", {{"diff", {}, "/abs"}});
  // ".." is joined as text and not folded away, because "src/.." need not be the starting
  // directory when src is a symbolic link.
  expect_runs("cd src; cd ..; git diff", {{"diff", {}, "src/.."}});
  expect_runs("cd -P /x && git diff", {{"diff", {}, "/x"}});
  expect_runs("cd && git status", {{"status", {}, "/home/me"}});
  expect_runs("cd ~/w && git status", {{"status", {}, "/home/me/w"}});
  expect_runs("D=/tmp/r; cd $D && git diff", {{"diff", {}, "/tmp/r"}});
  expect_runs("export D=/tmp/r; cd ${D}/sub && git diff", {{"diff", {}, "/tmp/r/sub"}});
  expect_runs("/usr/bin/git --no-pager log", {{"log", {}, std::nullopt}});
}

TEST(CommandSplit, UnknowableDirectoriesAreUnresolved) {
  ScopedEnv home("HOME", "/home/me");
  struct Case {
    const char* command;
    const char* action;
  };
  // A relative `cd` after an unknown one stays unknown too. In each case the run itself must still
  // be reported, only with its directory marked unresolved.
  const Case cases[] = {
      {"cd $X && git diff", "diff"},          {"A=1 B=/x; cd $B && git diff", "diff"},
      {"cd /srv/$X && git diff", "diff"},     {"cd `pwd` && git diff", "diff"},
      {"cd ~other && git diff", "diff"},      {"cd - && git status", "status"},
      {"popd && git status", "status"},       {"pushd && git status", "status"},
      {"git -C $R status", "status"},         {"git -C /srv/$R status", "status"},
      {"B=$(pwd); cd $B && git diff", "diff"}, {"cd $X && cd sub && git diff", "diff"},
  };
  for (const Case& c : cases) expect_runs(c.command, {{c.action, {}, std::nullopt, false, true}});
}

TEST(CommandSplit, AnAbsoluteChangeOrAClosedSubshellResolvesAgain) {
  expect_runs("cd $X && cd /abs && git diff", {{"diff", {}, "/abs"}});
  expect_runs("(cd $X) && git diff", {{"diff", {}, std::nullopt}});
}

TEST(CommandSplit, HomeUnsetLeavesCdUnresolved) {
  // A bare `cd` takes its target from HOME, so the run must not be placed in the starting
  // directory instead.
  unsetenv("HOME");
  expect_runs("cd && git status", {{"status", {}, std::nullopt, false, true}});
}

TEST(CommandSplit, ToolsAndCapturedOutput) {
  // `git` counts even as an argument of another command, so a push is expected here although the
  // shell would only print the words.
  expect_runs("echo git push", {{"push", {}, std::nullopt}});
  expect_runs("git log | grep foo", {{"log", {}, std::nullopt, true}});
  expect_runs("grep -rn foo src | head", {{"grep", {"-rn", "foo", "src"}, std::nullopt, true}});
  expect_runs("git grep foo", {{"git grep", {"foo"}, std::nullopt}});
  expect_runs("gh pr create --base main", {{"gh pr", {"create", "--base", "main"}, std::nullopt}});
  expect_runs("git diff > out.patch", {{"diff", {}, std::nullopt, true}});
  // A redirection may stand before the subcommand; it must not be mistaken for the action, and
  // still counts as captured output.
  expect_runs("git > out.patch diff", {{"diff", {}, std::nullopt, true}});
  // A plain grep in an unknown directory is dropped, whereas a git run in the same place is kept
  // and marked unresolved.
  expect_runs("cd $X && grep foo .", {});
  expect_runs("git --version", {});
  expect_runs("rg -n x; egrep y z", {{"grep", {"-n", "x"}, std::nullopt}, {"grep", {"y", "z"}, std::nullopt}});
}

TEST(CommandSplit, ExpandVariables) {
  const VariableMap vars{{"A", "1"}, {"LONG_name", "v"}};
  // References that the map cannot answer stay as written, and so does the unclosed "${A".
  EXPECT_EQ(expand_variables("$A-${A}-$LONG_name.$B-${B}-${A", vars), "1-1-v.$B-${B}-${A");
  // The first "$" has no name after it and stays, "$A" becomes "1", and the last "$" stays, which
  // gives "$1$".
  EXPECT_EQ(expand_variables("$$A$", vars), "$1$");
  EXPECT_EQ(expand_variables("no refs", vars), "no refs");
}

TEST(CommandSplit, ExpandHomeAndResolveDirectory) {
  ScopedEnv home("HOME", "/home/me//");
  EXPECT_EQ(expand_home("~"), "/home/me");
  EXPECT_EQ(expand_home("~/"), "/home/me");
  EXPECT_EQ(expand_home("~/a/b"), "/home/me/a/b");
  EXPECT_EQ(expand_home("~bob/x"), "~bob/x");
  EXPECT_EQ(expand_home("a/~"), "a/~");
  EXPECT_EQ(resolve_directory(std::nullopt, "x"), "x");
  EXPECT_EQ(resolve_directory("/a/", "b"), "/a/b");
  EXPECT_EQ(resolve_directory("/a", "/b"), "/b");
  EXPECT_EQ(resolve_directory("a", "../b"), "a/../b");
}

}  // namespace
}  // namespace tavolin::hook
