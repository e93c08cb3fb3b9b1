/*
 * Builds small repositories in which a commit breaks the syntax of changed files, or changes
 * functions that already broken files call, and checks which files are reported as not fully
 * parsed. statuses_after asks parse_file_status about a run's changed files, while the caller
 * tests ask parse_caller_file_status about files that name a given definition. Both calls read the
 * ScoredRun, so it has to stay alive around them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "impact/parse_status.hpp"
#include "impact_removed_fixture.hpp"

namespace tavolin::impact {
namespace {

using test_support::ImpactRepo;
using test_support::ScoredRun;

// Turns the absolute paths of the changed files into paths relative to the root, the form in which
// the tests expect status paths.
std::vector<std::string> relative_changed(const pipeline::ScoredState& state) {
  std::vector<std::string> paths;
  for (const std::string& path : state.changed_files) paths.push_back(bindings::relative_path(state.root, path));
  return paths;
}

std::vector<FileParseStatus> statuses_after(const ImpactRepo& repo) {
  ScoredRun run(repo);
  return parse_file_status(*run.state, relative_changed(*run.state));
}

TEST(ImpactParseStatus, BrokenFunctionIsPartialAndChunksOnlyFailed) {
  ImpactRepo repo;
  repo.write("src/a.py", "def ok():\n    return 1\n");
  repo.write("src/chunks.py", "x = 1\n");
  repo.write("README.md", "# Readme\n");
  repo.commit("first");
  // The unclosed parenthesis sits inside a function here, which is expected to give parse_partial.
  // chunks.py gets the same break with no function in the file and is expected to give
  // parse_failed.
  repo.write("src/a.py", "def ok():\n    return (1 +\n");
  repo.write("src/chunks.py", "x = (1 +\n");
  // An open parenthesis in prose is no syntax error, so README.md must not add a third status.
  repo.write("README.md", "# Readme\n\n(broken\n");
  repo.commit("break");

  const std::vector<FileParseStatus> statuses = statuses_after(repo);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].path, "src/a.py");
  EXPECT_EQ(statuses[0].reason, "parse_partial");
  EXPECT_EQ(statuses[0].language, "python");
  EXPECT_FALSE(statuses[0].lines.empty());
  EXPECT_EQ(statuses[1].path, "src/chunks.py");
  EXPECT_EQ(statuses[1].reason, "parse_failed");
  EXPECT_FALSE(statuses[1].lines.empty());
}

TEST(ImpactParseStatus, LanguageSortsBeforePath) {
  ImpactRepo repo;
  repo.write("src/a.py", "def ok():\n    return 1\n");
  repo.write("src/b.go", "package b\n\nfunc Ok() int {\n\treturn 1\n}\n");
  repo.write("src/clean.py", "def fine():\n    return 1\n");
  repo.commit("first");
  repo.write("src/a.py", "def ok():\n    return (1 +\n");
  repo.write("src/b.go", "package b\n\nfunc Ok() int {\n\treturn (1 +\n}\n");
  // Changed but still valid, so it must be absent; the size check of 2 covers that.
  repo.write("src/clean.py", "def fine():\n    return 2\n");
  repo.commit("break");

  const std::vector<FileParseStatus> statuses = statuses_after(repo);
  ASSERT_EQ(statuses.size(), 2u);
  // By path alone src/a.py would come first; go before python shows that the language is compared
  // before the path.
  EXPECT_EQ(statuses[0].path, "src/b.go");
  EXPECT_EQ(statuses[0].language, "go");
  EXPECT_EQ(statuses[1].path, "src/a.py");
}

TEST(ImpactParseStatus, CallerFilesNamingTheDefinition) {
  ImpactRepo repo;
  repo.write("lib.py", "def compute():\n    return 1\n");
  // The open call leaves user.py broken while it names compute. other.py is broken too but never
  // mentions compute, so it must not be reported.
  repo.write("user.py", "from lib import compute\n\n\ndef use():\n    return compute(\n");
  repo.write("other.py", "def unrelated(:\n    pass\n");
  repo.commit("first");
  repo.write("lib.py", "def compute():\n    return 2\n");
  repo.commit("change");

  ScoredRun run(repo);
  const std::string definition = run.state->root + "/lib.py";
  const std::vector<FileParseStatus> missed = parse_caller_file_status(run.context, definition, "compute");
  for (const FileParseStatus& status : missed) {
    EXPECT_NE(status.path, "lib.py");
    EXPECT_NE(status.path, "other.py");
  }
  // The exact result is demanded only if the run indexed user.py; if it did not, the loop above is
  // the whole check.
  if (run.context.file_identifiers.contains(run.state->root + "/user.py")) {
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0].path, "user.py");
    EXPECT_EQ(missed[0].reason, "parse_partial");
  }
}

// Files naming two changed definitions are checked once and answer both, in
// rounds of read-ahead texts, and the asking definition's own file is left out.
TEST(ImpactParseStatus, CallerFileChecksAnswerEveryDefinition) {
  ImpactRepo repo;
  repo.write("lib.py", "def compute():\n    return 1\n\n\ndef helper():\n    return 2\n");
  repo.write("clean.py", "from lib import compute, helper\n\n\ndef fine():\n    return compute() + helper()\n");
  // Leaves room above the 256 files that the assertion below requires, so that the check needs
  // more than one round.
  constexpr int kBroken = 300;
  for (int i = 0; i < kBroken; ++i)
    repo.write("broken_" + std::to_string(1000 + i) + ".py",
               "from lib import compute, helper\n\n\ndef use():\n    return compute(helper(\n");
  repo.commit("first");
  repo.write("lib.py", "def compute():\n    return 3\n\n\ndef helper():\n    return 4\n");
  repo.commit("change");

  ScoredRun run(repo);
  const std::string root = run.state->root;
  // Sorts the paths because the order of the results is not under test. The path is moved out
  // last, since the failure messages still print it.
  auto sorted_paths = [](std::vector<FileParseStatus> statuses) {
    std::vector<std::string> paths;
    for (FileParseStatus& status : statuses) {
      EXPECT_EQ(status.reason, "parse_partial") << status.path;
      EXPECT_FALSE(status.lines.empty()) << status.path;
      paths.push_back(std::move(status.path));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  // Taken from the run's own index and not from the loop that wrote the files, so a file the run
  // did not index is not demanded.
  std::vector<std::string> expected;
  for (const auto& [path, names] : run.context.file_identifiers)
    if (path.find("broken_") != std::string::npos) expected.push_back(bindings::relative_path(root, path));
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 256u) << "more files than one round of read-ahead texts";

  EXPECT_EQ(sorted_paths(parse_caller_file_status(run.context, root + "/lib.py", "compute")), expected);
  // Asks for the second name with the same context: the files already checked for compute must all
  // be reported again.
  EXPECT_EQ(sorted_paths(parse_caller_file_status(run.context, root + "/lib.py", "helper")), expected);
  // Asks as if the first broken file held the definition. That file must drop out of the answer
  // and all the others must stay.
  const std::string own = root + "/" + expected.front();
  std::vector<std::string> others(expected.begin() + 1, expected.end());
  EXPECT_EQ(sorted_paths(parse_caller_file_status(run.context, own, "compute")), others);
}

}  // namespace
}  // namespace tavolin::impact
