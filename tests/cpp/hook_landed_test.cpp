/*
 * Checks how a finished git command is matched with the commits or pushes it made and turned into
 * a review plan. A test stores the state of its repositories as a record keyed by command text and
 * session, does the git work through separate calls, then asks detect_landed_commits for a plan or
 * an outcome word. The command text is never executed, so it must be identical in both steps, and
 * the record must be taken before the work. The BeforeRecord tests cover the stored format alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "git_fixture.hpp"
#include "hook/landed.hpp"
#include "hook/records.hpp"
#include "hook/snapshot.hpp"
#include "scoped_env.hpp"

namespace tavolin::hook {
namespace {

using testing::GitRepo;
using testing::shell;
using testing::shell_quote;
using testing::TempDir;
using testing::trimmed;

// The id git gives a tree without entries. It serves as the base for a first commit, which has no
// parent to compare with.
constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

TEST(BeforeRecord, WrittenCompactAndReadBackInEveryAcceptedShape) {
  const std::vector<Before> snapshots = {{"/r/one", "abc", {{"refs/remotes/origin/main", "111"}}}, {"/r/\"two\"", "", {}}};
  const std::optional<std::string> written = write_before_record(snapshots);
  ASSERT_TRUE(written);
  // The writer's output is fixed to the byte: no spaces, and always root, head, remotes in that
  // order.
  EXPECT_EQ(*written,
            R"([{"root":"/r/one","head":"abc","remotes":[["refs/remotes/origin/main","111"]]},)"
            R"({"root":"/r/\"two\"","head":"","remotes":[]}])");
  std::optional<std::vector<Before>> read = read_before_record(*written);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].remotes, snapshots[0].remotes);
  EXPECT_EQ((*read)[1].root, "/r/\"two\"");

  // The byte 0xFF cannot occur in UTF-8, so this root has no faithful JSON form. No record is
  // written at all, rather than one naming a different directory.
  EXPECT_FALSE(write_before_record({{"/r/\xFF", "", {}}}));

  // The reader takes more than the writer produces: keys in another order, unknown keys whatever
  // they hold, extra white space, and snapshots given as arrays of root, head and remotes.
  const std::optional<std::vector<Before>> loose =
      read_before_record(" [ {\"remotes\": [], \"extra\": {\"x\": 1, \"x\": 2}, \"head\": \"h\", \"root\": \"/a\"},"
                         " [\"/b\", \"\", [[\"n\", \"i\"]]] ] ");
  ASSERT_TRUE(loose);
  EXPECT_EQ((*loose)[0].head, "h");
  EXPECT_EQ((*loose)[1].remotes.front().second, "i");
  // An empty list is a valid record and differs from an unreadable one; detect_landed_commits
  // gives different outcomes for the two.
  EXPECT_TRUE(read_before_record("[]"));
}

TEST(BeforeRecord, AnythingElseIsUnreadable) {
  // These include cut-off text, text after the end, missing parts and values of the wrong type.
  // Repeating the known key "root" is refused, while the repeated "x" inside an unknown key was
  // accepted above.
  for (const char* text : {"", "{}", "[", "[] x", R"([{"root":"/a","head":"h"}])",
                           R"([{"root":"/a","head":"h","remotes":[],"root":"/b"}])",
                           R"([{"root":"/a","head":null,"remotes":[]}])", R"([["/a","h"]])",
                           R"([["/a","h",[["n"]]]])", R"([["/a","h",[["n",1]]]])", R"([{"root":1,"head":"","remotes":[]}])"})
    EXPECT_FALSE(read_before_record(text)) << text;
}

TEST(BeforeRecord, RefLines) {
  // A line is split at its first space, so "222 x" stays whole. A trailing "\r" is dropped, and
  // lines that are blank or have no space are skipped.
  EXPECT_EQ(parse_ref_lines("refs/remotes/o/a 111\r\n\nrefs/remotes/o/b 222 x\nnospace"),
            (std::vector<std::pair<std::string, std::string>>{{"refs/remotes/o/a", "111"}, {"refs/remotes/o/b", "222 x"}}));
}

// A repository with a cache for its records; the Before record of a command is
// written as the event handler writes it at PreToolUse.
class Landed : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::clear_tavolin_variables();
    setenv("TAVOLIN_CACHE_DIR", cache.path().c_str(), 1);
    log.session = "s1";
  }

  // Call this before the git work it describes, because the snapshot holds the state at the time
  // of the call. Each root must be a repository that can be read, since the result is used at
  // once.
  void record_before(const std::string& command, const std::vector<std::string>& roots) {
    std::vector<Before> snapshots;
    for (const std::string& root : roots) snapshots.push_back(*take_snapshot(root));
    write_seen_record(hashed_key(command, log.session), *write_before_record(snapshots));
  }

  // Error output is merged in, so when git fails the caller compares its message and the test
  // shows why.
  static std::string git_in(const std::string& dir, const std::string& args) {
    return trimmed(shell("git -C " + shell_quote(dir) + " " + args + " 2>&1"));
  }

  // The plan of a landing, checked to be one.
  ReviewPlan landed_plan(const std::string& command) {
    // The call may use up the record, so a test asks once for each record it has written. When no
    // plan comes back, the outcome word goes into the failure message.
    PlanOrOutcome result = detect_landed_commits(command, log);
    EXPECT_TRUE(std::holds_alternative<ReviewPlan>(result))
        << (std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "");
    return std::holds_alternative<ReviewPlan>(result) ? std::get<ReviewPlan>(result) : ReviewPlan{};
  }

  // Returns "plan" when there is one, so an unexpected plan shows up as a plain mismatch of words.
  // Like landed_plan, it may use up the record.
  std::string outcome_of(const std::string& command) {
    PlanOrOutcome result = detect_landed_commits(command, log);
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "plan";
  }

  TempDir cache;
  HookLogLine log;
};

TEST_F(Landed, APlainCommitIsReviewedFromTheOldHead) {
  GitRepo repo;
  repo.write("a.txt", "1\n");
  const std::string old_head = repo.commit("one");
  record_before("git commit -m two", {repo.path()});
  repo.write("a.txt", "2\n");
  const std::string new_head = repo.commit("two");

  const ReviewPlan plan = landed_plan("git commit -m two");
  EXPECT_EQ(plan.range, old_head + ".." + new_head);
  EXPECT_EQ(std::get<LandedTrigger>(plan.trigger).word, "commit");
  EXPECT_EQ(log.trigger, "commit");
  EXPECT_EQ(log.detail, repo.path());
  EXPECT_EQ(log.range, plan.range);
  // The plan's name ends with the session, so the same change gets a different name in another
  // session.
  EXPECT_TRUE(plan.id_name.ends_with(".s1"));
  // The record was used up.
  EXPECT_EQ(outcome_of("git commit -m two"), "no-record");
}

TEST_F(Landed, AmendAndFirstCommitHaveTheirOwnBases) {
  GitRepo repo;
  // The snapshot is taken while the repository has no commit at all, so there is no old head to
  // start from.
  record_before("git commit -m first", {repo.path()});
  repo.write("a.txt", "1\n");
  const std::string first = repo.commit("first");
  EXPECT_EQ(landed_plan("git commit -m first").range, std::string(kEmptyTree) + ".." + first);

  repo.write("a.txt", "2\n");
  repo.commit("second");
  record_before("git commit --amend", {repo.path()});
  repo.write("a.txt", "3\n");
  repo.git("commit -q -a --amend -m amended");
  // Amending replaces "second", so the range starts at its parent. Starting at the old head would
  // show only what the amendment altered, from "2" to "3", and leave out the rest of the commit.
  EXPECT_EQ(landed_plan("git commit --amend").range, first + ".." + repo.head());
}

TEST_F(Landed, HeadMovesOutsideTheTableLandNothing) {
  GitRepo repo;
  repo.write("a.txt", "1\n");
  const std::string first = repo.commit("one");
  repo.write("a.txt", "2\n");
  repo.commit("two");
  record_before("git reset --hard HEAD~1 && git commit --allow-empty -m x", {repo.path()});
  // Only the reset is carried out, as if the commit had failed. HEAD has moved and the command
  // mentions a commit, yet no new commit exists.
  repo.git("reset -q --hard " + first);
  EXPECT_EQ(outcome_of("git reset --hard HEAD~1 && git commit --allow-empty -m x"), "nothing-landed");
  // A record that was read is used up even when nothing landed.
  EXPECT_FALSE(read_seen_record(hashed_key("git reset --hard HEAD~1 && git commit --allow-empty -m x", log.session), 60));
}

TEST_F(Landed, MissingEmptyAndUnreadableRecords) {
  EXPECT_EQ(outcome_of("git push"), "no-record");
  const std::string empty_name = hashed_key("git merge x", log.session);
  // A readable record without repositories counts as nothing landed and is removed. The unreadable
  // one further down counts as no record and stays where it is.
  write_seen_record(empty_name, "[]");
  EXPECT_EQ(outcome_of("git merge x"), "nothing-landed");
  EXPECT_FALSE(read_seen_record(empty_name, 60));

  const std::string bad_name = hashed_key("git revert HEAD", log.session);
  write_seen_record(bad_name, "[{}]");
  EXPECT_EQ(outcome_of("git revert HEAD"), "no-record");
  EXPECT_TRUE(read_seen_record(bad_name, 60));

  // A repository that is gone is skipped.
  write_seen_record(bad_name, *write_before_record({{cache / "gone", "", {}}}));
  EXPECT_EQ(outcome_of("git revert HEAD"), "nothing-landed");
}

// A clone of a bare origin, so that pushes write remote-tracking refs.
class LandedPush : public Landed {
 protected:
  // The order matters: the bare origin must exist before the seed pushes to it, and the clone
  // comes after that push, so that its origin/main starts at `base`. The clone gets an identity of
  // its own because git needs one to commit there.
  void SetUp() override {
    Landed::SetUp();
    shell("git init -q --bare -b main " + shell_quote(origin.path()));
    seed.git("remote add origin " + shell_quote(origin.path()));
    seed.write("a.txt", "1\n");
    base = seed.commit("base");
    seed.git("push -q origin main");
    shell("git clone -q " + shell_quote(origin.path()) + " " + shell_quote(clone_dir()));
    git_in(clone_dir(), "config user.name T");
    git_in(clone_dir(), "config user.email t@example.com");
  }

  std::string clone_dir() const { return holder / "clone"; }
  // The message is also the file's content, so a new message always leaves something to commit.
  // `file` reaches the shell unquoted and must be a plain name.
  std::string commit_in_clone(const std::string& file, const std::string& message) {
    shell("cd " + shell_quote(clone_dir()) + " && echo " + shell_quote(message) + " > " + file +
          " && git add -A && git commit -q -m " + shell_quote(message));
    return git_in(clone_dir(), "rev-parse HEAD");
  }

  TempDir origin;
  GitRepo seed;
  TempDir holder;
  std::string base;
};

// The command both commits and pushes: the push is what is reviewed.
TEST_F(LandedPush, APushOfAnExistingBranchIsReviewedFromItsPreviousValue) {
  record_before("git commit -am two && git push", {clone_dir()});
  const std::string pushed = commit_in_clone("b.txt", "two");
  // The push moves the clone's origin/main from `base` to the new commit, and that move is what
  // the snapshot makes visible.
  git_in(clone_dir(), "push -q origin main");
  const ReviewPlan plan = landed_plan("git commit -am two && git push");
  EXPECT_EQ(plan.range, base + ".." + pushed);
  const LandedTrigger& trigger = std::get<LandedTrigger>(plan.trigger);
  // The range would be the same for the commit, since the old head was `base` too; only the word
  // tells which of the two was chosen.
  EXPECT_EQ(trigger.word, "push");
  EXPECT_EQ(trigger.other_pushed_refs, 0u);
  EXPECT_EQ(log.trigger, "push");
}

TEST_F(LandedPush, ANewBranchIsReviewedFromWhereItLeftTheDefaultBranch) {
  record_before("git push -u origin topic other", {clone_dir()});
  git_in(clone_dir(), "checkout -q -b topic");
  commit_in_clone("t.txt", "topic");
  // `main` is given as the starting point, or the branch would grow from topic and contain its
  // commit as well.
  git_in(clone_dir(), "checkout -q -b other main");
  commit_in_clone("o.txt", "other");
  git_in(clone_dir(), "push -q origin topic other");
  const ReviewPlan plan = landed_plan("git push -u origin topic other");
  // Two refs moved; the first in git's ref order ("other") is reviewed.
  const std::string other = git_in(clone_dir(), "rev-parse other");
  // The remote had no such branch, so there is no previous value. Both branches left main at
  // `base`, which becomes the start of the range.
  EXPECT_EQ(plan.range, base + ".." + other);
  EXPECT_EQ(std::get<LandedTrigger>(plan.trigger).other_pushed_refs, 1u);
}

TEST_F(LandedPush, AFastForwardToTheOwnUpstreamLandsNothing) {
  seed.write("c.txt", "3\n");
  seed.commit("three");
  seed.git("push -q origin main");
  // The fetch happens before the snapshot, so the move of origin/main is not put down to the
  // command. The merge then only brings HEAD to a commit the upstream already has.
  git_in(clone_dir(), "fetch -q origin");
  record_before("git merge", {clone_dir()});
  git_in(clone_dir(), "merge -q --ff-only");
  EXPECT_EQ(outcome_of("git merge"), "nothing-landed");
}

TEST_F(LandedPush, AMergeCommitIsReviewedFromTheOldHead) {
  // A commit on each side rules out a fast-forward, and the different files rule out a conflict,
  // so git makes a merge commit.
  const std::string before_merge = commit_in_clone("m.txt", "mine");
  seed.write("c.txt", "3\n");
  seed.commit("three");
  seed.git("push -q origin main");
  git_in(clone_dir(), "fetch -q origin");
  record_before("git merge origin/main", {clone_dir()});
  git_in(clone_dir(), "merge -q --no-edit origin/main");
  const ReviewPlan plan = landed_plan("git merge origin/main");
  // Seen from the old head, the range also takes in c.txt, which came from the other side.
  EXPECT_EQ(plan.range, before_merge + ".." + git_in(clone_dir(), "rev-parse HEAD"));
  EXPECT_EQ(std::get<LandedTrigger>(plan.trigger).word, "merge");
}

}  // namespace
}  // namespace tavolin::hook
