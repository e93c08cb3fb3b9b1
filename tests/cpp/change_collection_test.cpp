/*
 * Builds small git repositories, makes known edits and checks what collect_changes reports about
 * them. A request names a root, an optional range and whether untracked files count; the result is
 * either a ChangeSet or a NonCodeChanges when only lockfiles changed. The tests cover two
 * revisions, one revision, the work tree and the staged index, and the ways a file can be kept
 * out: secret names, ignore rules and binary content. Some tests put a wrapper script in place of
 * git on PATH to slow it down or count its runs.
 */
#include <gtest/gtest.h>

#include "git/range.hpp"
#include "git/side_by_side.hpp"
#include "git_fixture.hpp"
#include "pipeline/change_collection.hpp"
#include "platform/canonical_path.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::pipeline {
namespace {

using testing::GitRepo;

std::string canonical(const std::string& path) { return platform::canonicalize_without_verbatim_prefix(path).value(); }

// A repository whose root is given in its canonical form, as scope resolution gives it.
struct Repo {
  GitRepo git;
  // Members are initialized in declaration order, so git has to stay above root, whose initializer
  // calls git.path().
  std::string root = canonical(git.path());
  std::string abs(const std::string& relative) const { return root + "/" + relative; }
};

Result<CollectedChanges, git::GitError> collect(const Repo& repo, std::optional<std::string> range,
                                                bool untracked = false,
                                                const resource::BudgetHandle& budget = nullptr) {
  ChangeRequest request;
  request.root = repo.root;
  request.range = std::move(range);
  request.include_untracked = untracked;
  request.budget = budget;
  return collect_changes(request);
}

// The change set of a collection; an empty one, and a failure, otherwise.
const ChangeSet& change_set(const Result<CollectedChanges, git::GitError>& result) {
  // Static, so the reference returned after a failure stays valid and the test can go on to report
  // its other checks.
  static const ChangeSet none;
  if (!result.ok()) {
    ADD_FAILURE() << result.error().display();
    return none;
  }
  const auto* set = std::get_if<std::unique_ptr<ChangeSet>>(&result.value());
  if (set == nullptr) {
    ADD_FAILURE() << "no code change";
    return none;
  }
  // The reference points into the caller's result, which has to outlive it. Tests therefore store
  // the result in a variable first, or read one field within the same expression.
  return **set;
}

TEST(ChangeCollection, TwoRevisionsGiveTheirSidesSubjectAndMessages) {
  Repo repo;
  repo.git.write("a.py", "x = 1\n");
  const std::string a = repo.git.commit("first");
  repo.git.write("a.py", "x = 2\n");
  // The subject and body are separated by a blank line: commit_message gets the subject alone,
  // while commit_messages holds the full text.
  const std::string b = repo.git.commit("second subject\n\nbody text");
  auto result = collect(repo, a + ".." + b);
  const ChangeSet& set = change_set(result);
  // The newer side comes first. The range a..b leaves out commit a itself, so one commit is
  // counted.
  EXPECT_EQ(set.revisions, (std::vector<std::string>{b, a}));
  EXPECT_EQ(set.commit_message, "second subject");
  EXPECT_EQ(set.commit_count, 1u);
  EXPECT_EQ(set.commit_messages, std::vector<std::string>{"second subject\n\nbody text"});
  EXPECT_EQ(set.head_revision, b);
  EXPECT_EQ(set.base_revision, a);
  EXPECT_EQ(set.changed_files, std::vector<std::string>{repo.abs("a.py")});
  ASSERT_EQ(set.ranges.size(), 1u);
  EXPECT_EQ(set.ranges[0].new_start, 1u);
  EXPECT_NE(set.diff_text->find("+x = 2"), std::string::npos);
  // With the right side left empty, the head is the literal name HEAD and not a commit id.
  EXPECT_EQ(change_set(collect(repo, a + "..")).head_revision, "HEAD");
}

TEST(ChangeCollection, AHistoryLogReadBeforeTheRangeIsResolvedIsTheOneTheCollectionTakes) {
  Repo repo;
  repo.git.write("a.py", "x = 1\n");
  const std::string a = repo.git.commit("first");
  repo.git.write("a.py", "x = 2\n");
  const std::string b = repo.git.commit("second");
  testing::TempDir log;
  // A slow log: the collection asks for it while the early read still runs.
  testing::FakeGit git = testing::noting_git(log, "log --name-only");
  testing::PathOverride path(git.path(), true);
  for (const std::string text : {"HEAD~1..HEAD", "HEAD~1"}) {
    // The notes pile up over both rounds, so each round is judged by the difference from this
    // count.
    const size_t before = testing::noted_runs(log, "log --name-only");
    {
      // The inner block destroys the reads, the scope and the budget before the runs are counted,
      // and gives each round fresh ones.
      resource::BudgetHandle budget = resource::RunBudget::from_timeout(60);
      resource::BudgetScope scope(budget);
      const git::BackgroundReads reads;
      read_history_ahead(repo.root, text);
      // The range as its resolution gives it: the collection starts the log at its head.
      EXPECT_EQ(change_set(collect(repo, text == "HEAD~1" ? text : a + ".." + b, false, budget)).head_revision,
                text == "HEAD~1" ? std::nullopt : std::optional<std::string>(b));
    }
    // One run means the collection took the log already being read. Two would mean it started its
    // own, and zero that no log was read.
    EXPECT_EQ(testing::noted_runs(log, "log --name-only") - before, 1u) << text;
  }
}

TEST(ChangeCollection, SidesOfRangeTexts) {
  EXPECT_EQ(diff_range_sides(std::string("A"), std::string("B")), (std::vector<std::string>{"B", "A"}));
  // Equal sides collapse into one entry, so the same revision is not handled twice.
  EXPECT_EQ(diff_range_sides(std::string("A"), std::string("A")), std::vector<std::string>{"A"});
  EXPECT_TRUE(diff_range_sides(std::nullopt, std::nullopt).empty());
  // Blank lines before the subject are skipped and the carriage return and spaces around it are
  // trimmed. A message of nothing but whitespace has no subject.
  EXPECT_EQ(commit_subject("\r\n  \n  Fix it \r\nmore"), "Fix it");
  EXPECT_EQ(commit_subject(" \n\t\n"), std::nullopt);
  EXPECT_EQ(revision_to_head("X"), (std::pair<std::string, std::string>{"X", "HEAD"}));
}

TEST(ChangeCollection, OneRevisionLogsUpToHead) {
  Repo repo;
  repo.git.write("a.py", "x = 1\n");
  const std::string a = repo.git.commit("first");
  repo.git.write("a.py", "x = 2\n");
  repo.git.commit("second");
  repo.git.write("a.py", "x = 3\n");
  repo.git.commit("third");
  // A single revision is compared with the work tree, so there is a base but no head and no
  // subject. The log still runs from that revision to HEAD and gives the two later commits, newest
  // first.
  auto result = collect(repo, a, true);
  const ChangeSet& set = change_set(result);
  EXPECT_TRUE(set.revisions.empty());
  EXPECT_EQ(set.base_revision, a);
  EXPECT_EQ(set.head_revision, std::nullopt);
  EXPECT_EQ(set.commit_message, std::nullopt);
  EXPECT_EQ(set.commit_count, 2u);
  EXPECT_EQ(set.commit_messages, (std::vector<std::string>{"third", "second"}));
}

TEST(ChangeCollection, WorkingTreeWithUntrackedFiles) {
  Repo repo;
  repo.git.write("a.py", "x = 1\n");
  repo.git.commit("first");
  repo.git.write("a.py", "x = 2\n");
  // The last line has no newline and still counts, which makes three added lines.
  repo.git.write("new.py", "one\ntwo\nthree");
  repo.git.write("empty.py", "");
  // The length is given because the text contains a zero byte, which makes the file binary. It
  // appears in neither the ranges nor the untracked files.
  repo.git.write("blob.py", std::string("ab\0cd\n", 6));
  auto result = collect(repo, std::nullopt, true);
  const ChangeSet& set = change_set(result);
  EXPECT_TRUE(set.revisions.empty());
  EXPECT_EQ(set.commit_message, std::nullopt);
  EXPECT_EQ(set.commit_count, 0u);
  EXPECT_TRUE(set.commit_messages.empty());
  // One range is the edit to a.py and the other is new.py. empty.py has no lines and so no range,
  // yet it is still listed as untracked and changed.
  ASSERT_EQ(set.ranges.size(), 2u);
  const ChangedRange& added = set.ranges[1];
  EXPECT_EQ(*added.path, repo.abs("new.py"));
  EXPECT_EQ(added.new_start, 1u);
  EXPECT_EQ(added.new_count, 3u);
  // An untracked file has no old side, so both old numbers are 0.
  EXPECT_EQ(added.old_start, 0u);
  EXPECT_EQ(added.old_count, 0u);
  EXPECT_EQ(set.untracked_files, (std::vector<std::string>{repo.abs("empty.py"), repo.abs("new.py")}));
  EXPECT_EQ(set.changed_files,
            (std::vector<std::string>{repo.abs("a.py"), repo.abs("empty.py"), repo.abs("new.py")}));
}

TEST(ChangeCollection, DeadlineDuringTheUntrackedListingKeepsTheDiff) {
  Repo repo;
  repo.git.write("a.py", "x = 1\n");
  repo.git.commit("first");
  repo.git.write("a.py", "x = 2\n");
  repo.git.write("new.py", "one\n");
  // The real git has to be found before PATH is overridden, or the wrapper would find and run
  // itself.
  const std::string real_git = testing::trimmed(testing::shell("command -v git"));
  // The wrapper sleeps only when an argument is --others, which the untracked listing passes.
  // Other git calls go straight through, so the diff finishes within the timeout of 1 and the
  // listing does not.
  testing::FakeGit slow_listing("for a in \"$@\"; do [ \"$a\" = --others ] && sleep 5; done\nexec " + real_git +
                                " \"$@\"");
  testing::PathOverride path(slow_listing.path(), true);
  resource::RequestTimeoutScope timeout(1);
  auto budget = resource::RunBudget::unbounded();
  auto listed = changed_ranges(repo.root, std::nullopt, {}, true, budget);
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  EXPECT_EQ(listed->ranges.size(), 1u);
  EXPECT_TRUE(listed->untracked.empty());
  EXPECT_EQ(budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::Deadline});
  // Without a budget there is nowhere to record a partial result, so the same timeout is returned
  // as an error instead of an incomplete list.
  auto without_budget = changed_ranges(repo.root, std::nullopt, {}, true, nullptr);
  ASSERT_FALSE(without_budget.ok());
  EXPECT_EQ(without_budget.error().kind(), git::GitError::Kind::Timeout);
}

TEST(ChangeCollection, OnlyLockfilesIsNoCodeChange) {
  Repo repo;
  repo.git.write("package-lock.json", "{}\n");
  repo.git.write("src/yarn.lock", "a\n");
  // Lockfile names are matched with case, so Yarn.lock is an ordinary file. It stays unchanged
  // between the two commits and matters only in the second half of the test.
  repo.git.write("src/Yarn.lock", "a\n");
  const std::string a = repo.git.commit("first");
  repo.git.write("package-lock.json", "{\"a\": 1}\n");
  repo.git.write("src/yarn.lock", "b\n");
  const std::string b = repo.git.commit("second");
  auto result = collect(repo, a + ".." + b);
  ASSERT_TRUE(result.ok());
  const auto* none = std::get_if<NonCodeChanges>(&result.value());
  ASSERT_NE(none, nullptr);
  // Lockfile paths are relative to the repository, while changed_files holds absolute ones.
  EXPECT_EQ(none->lockfile_changes, (std::vector<std::string>{"package-lock.json", "src/yarn.lock"}));
  EXPECT_TRUE(none->changed_files.empty());

  repo.git.write("src/Yarn.lock", "b\n");
  auto set_result = collect(repo, std::nullopt);
  const ChangeSet& set = change_set(set_result);
  EXPECT_EQ(set.changed_files, std::vector<std::string>{repo.abs("src/Yarn.lock")});
  EXPECT_TRUE(set.lockfile_changes.empty());
}

TEST(ChangeCollection, SecretFilesCountOnceAndStayOut) {
  Repo repo;
  std::string body;
  for (int i = 0; i < 30; ++i) body += "line " + std::to_string(i) + "\n";
  repo.git.write("keys/server.pem", body);
  repo.git.write("a.py", "x = 1\n");
  const std::string a = repo.git.commit("first");
  std::string edited = body;
  for (const char* line : {"line 2\n", "line 12\n", "line 25\n"}) edited.replace(edited.find(line), 6, "LINE");
  repo.git.write("keys/server.pem", edited);
  repo.git.write("a.py", "x = 2\n");
  const std::string b = repo.git.commit("second");
  auto set_result = collect(repo, a + ".." + b);
  const ChangeSet& set = change_set(set_result);
  EXPECT_EQ(set.policy_excluded_count, 1u);
  EXPECT_EQ(set.changed_files, std::vector<std::string>{repo.abs("a.py")});
  ASSERT_EQ(set.ranges.size(), 1u);
  EXPECT_EQ(*set.ranges[0].path, repo.abs("a.py"));
}

TEST(ChangeCollection, IgnoredChanges) {
  Repo repo;
  repo.git.write("a.py", "x = 1\n");
  repo.git.write("gen/out.gen.py", "y = 1\n");
  repo.git.write("vendor/lib.py", "z = 1\n");
  repo.git.write(".tavolin/ignore", "vendor/\n");
  const std::string a = repo.git.commit("first");
  // The rule is added after gen/out.gen.py was committed. Git keeps tracking such a file and shows
  // its edits, so they reach the collection and have to be sorted out there. Committing .gitignore
  // keeps it from being a change itself.
  repo.git.write(".gitignore", "*.gen.py\n");
  repo.git.commit("ignore gen");
  repo.git.write("a.py", "x = 2\n");
  repo.git.write("gen/out.gen.py", "y = 2\n");
  repo.git.write("vendor/lib.py", "z = 2\n");
  auto result = collect(repo, std::nullopt);
  const ChangeSet& set = change_set(result);
  // The two ignore sources are reported differently: a .gitignore match is named in
  // ignored_changes, while a .tavolin/ignore match only raises policy_excluded_count.
  EXPECT_EQ(set.ignored_changes, std::vector<std::string>{"gen/out.gen.py"});
  EXPECT_EQ(set.policy_excluded_count, 1u);
  EXPECT_EQ(set.changed_files, std::vector<std::string>{repo.abs("a.py")});
  EXPECT_EQ(set.ranges.size(), 1u);
}

TEST(ChangeCollection, StagedIndex) {
  Repo repo;
  repo.git.write("a.py", "x = 1\n");
  const std::string head = repo.git.commit("first");
  repo.git.write("a.py", "x = 2\n");
  repo.git.git("add a.py");
  // Three versions now exist: 1 in HEAD, 2 in the index and 3 in the work tree. The diff must show
  // 2 and not 3.
  repo.git.write("a.py", "x = 3\n");
  auto resolved = git::resolve_diff_range(repo.root, std::string("staged"));
  ASSERT_TRUE(resolved.ok()) << resolved.error().display();
  ChangeRequest request;
  request.root = repo.root;
  request.range = resolved->range;
  // The request borrows a pointer into resolved, so resolved has to stay alive until the
  // collection has finished.
  request.staged = resolved->snapshot ? &*resolved->snapshot : nullptr;
  ASSERT_NE(request.staged, nullptr);
  auto result = collect_changes(request);
  const ChangeSet& set = change_set(result);
  EXPECT_NE(set.diff_text->find("+x = 2"), std::string::npos);
  EXPECT_EQ(set.diff_text->find("+x = 3"), std::string::npos);
  EXPECT_EQ(set.head_revision, head);
  EXPECT_EQ(set.commit_message, std::nullopt);
  EXPECT_EQ(set.commit_count, 0u);
  EXPECT_EQ(set.changed_files, std::vector<std::string>{repo.abs("a.py")});
}

TEST(ChangeCollection, DeletedAndRenamedFiles) {
  Repo repo;
  repo.git.write("gone.py", "g = 1\n");
  repo.git.write("old_name.py", "def long_function_body():\n    return 'same text kept for rename detection'\n");
  repo.git.write("cert.txt", "a certificate that is about to be renamed into a key file\n");
  repo.git.write("a.py", "x = 1\n");
  const std::string a = repo.git.commit("first");
  repo.git.git("rm -q gone.py");
  repo.git.git("mv old_name.py new_name.py");
  // The file takes a withheld name, so this rename must not appear in renamed_files even though
  // its old name was harmless.
  repo.git.git("mv cert.txt server.pem");
  repo.git.write("a.py", "x = 2\n");
  const std::string b = repo.git.commit("second");
  auto set_result = collect(repo, a + ".." + b);
  const ChangeSet& set = change_set(set_result);
  EXPECT_EQ(set.deleted_files, std::vector<std::string>{"gone.py"});
  EXPECT_EQ(set.renamed_files, (std::vector<RenamePair>{{"old_name.py", "new_name.py"}}));
  // A deleted file is reported by its relative name in deleted_files and must not appear among the
  // changed files as well.
  for (const std::string& path : set.changed_files) EXPECT_EQ(path.find("gone.py"), std::string::npos) << path;
}

TEST(ChangeCollection, WorkingTreeChangesNameTheInnermostDefinition) {
  Repo repo;
  repo.git.write("shop.py",
                 "class Cart:\n    def total(self):\n        return 1\n\n    def count(self):\n        return 2\n");
  repo.git.commit("first");
  repo.git.write("shop.py",
                 "class Cart:\n    def total(self):\n        return 10\n\n    def count(self):\n        return 2\n");
  // The edited line lies in both Cart and total, and only the inner one is named. count has moved
  // nowhere and is not reported.
  EXPECT_EQ(working_tree_changes(repo.root), std::vector<std::string>{"total"});
}

}  // namespace
}  // namespace tavolin::pipeline
