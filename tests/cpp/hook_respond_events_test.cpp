// Hook event handling end to end on fixture repositories: the payload
// check, landing snapshots, the gate's two denials, review planning against
// the seen records, landed commits, and the call frame with its log line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "git_fixture.hpp"
#include "hook/answers.hpp"
#include "hook/call.hpp"
#include "hook/fingerprint.hpp"
#include "hook/records.hpp"
#include "hook/respond.hpp"
#include "hook/snapshot.hpp"
#include "hook/worker_wait.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"
#include "util/text.hpp"

namespace tavolin::hook {
namespace {

using test_support::ScopedEnv;
using testing::GitRepo;
using testing::TempDir;

// The edit from kCore to kEdited changes only the body of parse_args, not its signature, and
// leaves main.py alone. The call in main.py is therefore a reference outside the diff that a
// review can find.
constexpr const char* kCore = "def parse_args(argv):\n    return list(argv)\n";
constexpr const char* kEdited = "def parse_args(argv):\n    return list(argv)[1:]\n";
constexpr const char* kMain = "from core import parse_args\n\n\ndef run(argv):\n    return parse_args(argv)\n";

class HookEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("core.py", kCore);
    repo.write("main.py", kMain);
    repo.commit("base");
  }

  // The session id and the command text both go into the name of the landing record, so a pre
  // event and a post event built here from the same command find each other's record.
  HookInput bash(const std::string& command) const {
    return HookInput{{"session_id", "s1"}, {"tool_name", "Bash"}, {"cwd", repo.path()},
                     {"tool_input", {{"command", command}}}};
  }

  // Clears the log line first, so that expectations on log after a call see only what that call
  // set. Tests that use respond or handle_review_plan directly share one log across calls unless
  // they reset it themselves.
  Response call(bool post_event, const HookInput& input, bool gate = false) {
    log = HookLogLine{};
    return respond(post_event, input.dump(), gate, platform::now(), log);
  }

  std::string log_text() const {
    std::ifstream in(cache.path() + "/tavolin/hook.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // cache must stay declared before cache_dir, whose initialiser reads cache.path(). GoogleTest
  // builds a new fixture for each test, so records and the hook log start empty every time.
  TempDir cache;
  ScopedEnv cache_dir{"TAVOLIN_CACHE_DIR", cache.path().c_str()};
  GitRepo repo;
  HookLogLine log;
};

// Text that does not parse, or that has something after the JSON value, is a payload error. An
// array parses, so it only fails to trigger anything, and fields of the wrong type (a number as
// session id or command) are treated the same way.
TEST_F(HookEvents, PayloadsThatAreNotObjects) {
  Response bad = respond(false, "{", false, platform::now(), log);
  EXPECT_FALSE(bad.answer);
  EXPECT_EQ(bad.outcome, "error:payload");
  EXPECT_EQ(respond(false, "{} x", false, platform::now(), log).outcome, "error:payload");
  EXPECT_EQ(respond(false, "[]", false, platform::now(), log).outcome, "no-trigger");
  EXPECT_EQ(respond(true, " [] \n", false, platform::now(), log).outcome, "no-trigger");
  EXPECT_EQ(call(false, HookInput{{"session_id", 5}, {"tool_input", {{"command", 7}}}}).outcome, "no-trigger");
  EXPECT_FALSE(log.session);
}

// Without the gate, the pre event says nothing and stores where HEAD stood before the command. The
// record is named after the command and the session, and holds one entry because the command lands
// in one repository.
TEST_F(HookEvents, CommitWithoutGateIsRecordedForLater) {
  Response response = call(false, bash("git commit -m x"));
  EXPECT_FALSE(response.answer);
  EXPECT_EQ(response.outcome, "recorded");
  EXPECT_EQ(log.session, "s1");
  EXPECT_EQ(log.detail, repo.path());
  std::optional<std::string> record = read_seen_record(hashed_key("git commit -m x", log.session), kSessionRecordMaxAge);
  ASSERT_TRUE(record);
  std::optional<std::vector<Before>> snapshots = read_before_record(*record);
  ASSERT_TRUE(snapshots);
  ASSERT_EQ(snapshots->size(), 1u);
  EXPECT_EQ((*snapshots)[0].head, repo.head());
}

// A command that stages for itself, by git add or by -a, commits an index that does not exist yet
// when the pre event runs. The fixture has no pending change here, so the denial comes from the
// command text alone.
TEST_F(HookEvents, SelfStagingCommitIsDeniedInGateMode) {
  Response response = call(false, bash("git add -A && git commit -m x"), true);
  ASSERT_TRUE(response.answer);
  EXPECT_EQ(*response.answer, self_staging_denial());
  EXPECT_EQ(log.outcome, "denied");
  EXPECT_EQ(call(false, bash("git commit -am x"), true).answer, self_staging_denial());
}

TEST_F(HookEvents, GateDeniesAnUnreviewedCommitOnce) {
  repo.write("core.py", kEdited);
  repo.git("add core.py");
  Response first = call(false, bash("git commit -m x"), true);
  ASSERT_TRUE(first.answer) << first.outcome;
  // The parsed answer needs a name of its own because output is a reference into it.
  HookInput answer = HookInput::parse(*first.answer);
  const HookInput& output = answer["hookSpecificOutput"];
  const std::string context = output["additionalContext"];
  EXPECT_TRUE(context.starts_with(
      "tavolin reviewed the index this commit will record. What it reaches outside the diff:\n"))
      << context;
  // Only core.py is staged, so main.py can appear in the text only because the review followed
  // parse_args to its caller.
  EXPECT_NE(context.find("main.py"), std::string::npos) << context;
  EXPECT_EQ(output["permissionDecision"], "deny");
  EXPECT_EQ(output["permissionDecisionReason"], "tavolin impact gate: this change was not reviewed yet. " + context +
                                                    "\nRun the same command again to proceed.");
  EXPECT_EQ(log.outcome, "denied");
  EXPECT_EQ(log.trigger, "commit");

  // The first call marked this change as reviewed, so the identical command now passes without an
  // answer. This is what keeps the gate from blocking a commit forever.
  Response again = call(false, bash("git commit -m x"), true);
  EXPECT_FALSE(again.answer);
  EXPECT_EQ(again.outcome, "seen");
}

// The order matters: the pre event stores the old HEAD, the fixture then makes the real commit
// because respond only reads the command, and the post event reviews what was recorded since the
// stored HEAD.
TEST_F(HookEvents, LandedCommitIsReviewedAfterIt) {
  repo.write("core.py", kEdited);
  repo.git("add core.py");
  EXPECT_EQ(call(false, bash("git commit -m x")).outcome, "recorded");
  repo.git("commit -q -m x");
  Response landed = call(true, bash("git commit -m x"));
  ASSERT_TRUE(landed.answer) << landed.outcome;
  const std::string context = HookInput::parse(*landed.answer)["hookSpecificOutput"]["additionalContext"];
  EXPECT_TRUE(context.starts_with("tavolin reviewed what this commit recorded.")) << context;
  EXPECT_EQ(log.trigger, "commit");
  // The commit has already happened, so the answer carries context only and no permission
  // decision.
  EXPECT_EQ(HookInput::parse(*landed.answer)["hookSpecificOutput"].contains("permissionDecision"), false);
  EXPECT_EQ(call(true, bash("git commit -m x")).outcome, "no-trigger");  // the record was used up
}

// When the commit sits inside a substitution or behind an unresolved cd, the pre event explains
// why it cannot follow the command, even with the gate off. The post event for the same kind of
// command stays silent.
TEST_F(HookEvents, LandingCommandsTheHookCannotFollow) {
  Response subshell = call(false, bash("echo $(git commit -m x)"));
  ASSERT_TRUE(subshell.answer);
  EXPECT_NE(subshell.answer->find("its git runs inside a subshell, eval or command substitution"), std::string::npos);
  EXPECT_EQ(log.outcome, "unsupported-syntax");

  Response unresolved = call(false, bash("cd $SOMEWHERE && git commit -m x"));
  ASSERT_TRUE(unresolved.answer);
  EXPECT_NE(unresolved.answer->find("it changes into a directory the hook cannot resolve"), std::string::npos);

  EXPECT_EQ(call(true, bash("echo $(git commit -m x)")).answer, std::nullopt);
}

// Keeps two results apart: nullopt when the command cannot be followed, and an empty list when it
// can be followed but no repository was found.
std::optional<std::vector<std::string>> landing_roots(std::string_view command, const std::string& base) {
  std::optional<std::vector<Before>> snapshots = landing_snapshots(command, base);
  if (!snapshots) return std::nullopt;
  std::vector<std::string> roots;
  for (const Before& before : *snapshots) roots.push_back(before.root);
  return roots;
}

// Three landing commands touch two repositories. The base is used by the first and the last, yet
// it is listed once, at the place where it first appeared.
TEST_F(HookEvents, LandingRootsEachRepositoryOnce) {
  GitRepo other;
  other.commit("first");
  const auto roots = landing_roots("git commit -m x && git -C " + other.path() + " push && git push", repo.path());
  ASSERT_TRUE(roots);
  EXPECT_EQ(*roots, (std::vector<std::string>{repo.path(), other.path()}));
  EXPECT_FALSE(landing_roots("cd $X && git push", repo.path()));
  TempDir plain;
  EXPECT_EQ(landing_roots("git push", plain.path()), std::vector<std::string>{});
}

TEST_F(HookEvents, LandingRootsAskGitOncePerExistingDirectoryAndKeepWhatTheDeadlineLeaves) {
  TempDir calls;
  // The real git is looked up before PATH is overridden. The fake script ends by running that
  // path, and a lookup made later would find the fake itself.
  const std::string real_git = testing::trimmed(testing::shell("command -v git"));
  // A directory named "slow" takes longer to answer than the deadline below allows.
  testing::FakeGit counting("case \" $* \" in *\" --show-toplevel\"*) echo x >> " + calls / "toplevel" +
                            ";; esac\ncase \" $* \" in *slow*--show-toplevel*) sleep 5;; esac\nexec " + real_git +
                            " \"$@\"");
  testing::PathOverride path(counting.path(), true);
  std::string command = "git commit -m x";
  // Adds 6000 landing commands, but only two distinct directories that exist, the base and its "."
  // form. The 2000 "gone" directories are never created, so the count below would grow quickly if
  // lookups were repeated or made for missing paths.
  for (int i = 0; i < 2000; ++i)
    command += "; git commit -m x; git -C . push; git -C " + calls / ("gone" + std::to_string(i)) + " commit";
  EXPECT_EQ(landing_roots(command, repo.path()), std::vector<std::string>{repo.path()});
  // The base, and "." below it; no directory that does not exist.
  EXPECT_EQ(testing::shell("wc -l < " + calls / "toplevel"), "2\n");

  TempDir slow;
  // Writing a file creates the directory. Without it git would not be asked at all, and the
  // 5-second stall would never meet the deadline.
  slow.write("slow/.keep", "");
  resource::BudgetScope short_run(resource::RunBudget::from_timeout(1));
  // The base answers within the budget and the slow directory does not. The result is the root
  // already found, neither nullopt nor an empty list.
  EXPECT_EQ(landing_roots("git commit -m x; git -C " + slow / "slow" + " push", repo.path()),
            std::vector<std::string>{repo.path()});
}

// A change git could not list is answered as not analysed, never as clean:
// the pending change (its raw listing) or the changed files (their names).
TEST_F(HookEvents, AChangeGitCouldNotListIsNotReportedClean) {
  repo.write("core.py", kEdited);
  repo.git("add core.py");
  const std::string real_git = testing::trimmed(testing::shell("command -v git"));
  struct Case {
    const char* failing;  // the git option whose runs fail
    bool post_event;
    const char* command;
  };
  for (const Case& c : {Case{"--raw", true, "git diff"}, Case{"--name-only", true, "git diff"},
                        Case{"--raw", false, "git commit -m x"}}) {
    // The arguments are padded with a space on both sides, so the option matches only as a whole
    // word, wherever it stands. Other git runs go to the real git, which leaves the listing as the
    // only step that fails.
    testing::FakeGit failing_git(std::string("case \" $* \" in *\" ") + c.failing + " \"*) exit 128;; esac\nexec " +
                                 real_git + " \"$@\"");
    testing::PathOverride path(failing_git.path(), true);
    Response response = call(c.post_event, bash(c.command), true);
    ASSERT_TRUE(response.answer) << c.failing << " " << c.command << ": " << response.outcome;
    EXPECT_EQ(log.outcome, "incomplete");
    EXPECT_NE(response.answer->find("tavolin did not analyse this command: git could not list the change it would "
                                    "review in time."),
              std::string::npos)
        << *response.answer;
  }
  // With the real git back, the staged edit is Pending and becomes Clean once committed. Outside a
  // repository the state is Unknown, which must not be confused with Clean.
  EXPECT_EQ(pending_change(repo.path(), "HEAD").state, PendingChange::State::Pending);
  repo.commit("edit");
  EXPECT_EQ(pending_change(repo.path(), "HEAD").state, PendingChange::State::Clean);
  TempDir plain;
  EXPECT_EQ(pending_change(plain.path(), "HEAD").state, PendingChange::State::Unknown);
}

// The record names are fixed, so plans made here within one test share their seen, shown and
// attempt records. A test that needs a separate attempt count has to set try_name itself.
ReviewPlan plan_for(const std::string& root, Trigger trigger) {
  return ReviewPlan{root, "HEAD", "id-plan.s1", "rec-plan.s1", "try-plan.s1", std::nullopt, std::move(trigger)};
}

TEST_F(HookEvents, ReviewPlansAgainstTheSeenRecords) {
  ReviewPlan plan = plan_for(repo.path(), CommitTrigger{});
  // A fresh rec record alone is enough for "seen". It is removed again so that the next cases are
  // decided by plan.shown.
  write_seen_record(plan.rec_name, "");
  EXPECT_EQ(handle_review_plan(plan, false, true, platform::now(), log).outcome, "seen");
  remove_seen_record(plan.rec_name);

  plan.shown = ShownReport{"1 caller outside the diff", false};
  EXPECT_EQ(handle_review_plan(plan, true, false, platform::now(), log).outcome, "seen");  // an inspection after it
  // The same shown report that silences an inspection is repeated as a reminder before a gated
  // commit. Giving the reminder writes the rec record, so it is not given again for this change
  // and session.
  Response reminder = handle_review_plan(plan, false, true, platform::now(), log);
  ASSERT_TRUE(reminder.answer);
  EXPECT_EQ(*reminder.answer, answer_json(false, reminder_text(false, "1 caller outside the diff"), false));
  EXPECT_EQ(log.outcome, "reminder");
  EXPECT_TRUE(seen_record_is_fresh(plan.rec_name, kSessionRecordMaxAge));
  remove_seen_record(plan.rec_name);

  // An empty shown text means that a review ran and found nothing, unlike a missing report. It
  // also counts as handled, hence the fresh rec record.
  plan.shown = ShownReport{"", false};
  EXPECT_EQ(handle_review_plan(plan, false, false, platform::now(), log).outcome, "empty");
  EXPECT_TRUE(seen_record_is_fresh(plan.rec_name, kSessionRecordMaxAge));
  plan.trigger = LandedTrigger{"commit", 0};
  log = HookLogLine{};
  // The answer for a landed commit quotes the range from the log line, so it has to be set before
  // the call and after the reset.
  log.range = "HEAD~1..HEAD";
  Response nothing = handle_review_plan(plan, true, false, platform::now(), log);
  EXPECT_EQ(nothing.answer, answer_json(true, "tavolin: HEAD~1..HEAD reaches nothing outside the diff.", false));
}

TEST_F(HookEvents, ReviewAttemptsAndWorkerOutcomes) {
  ReviewPlan plan = plan_for(repo.path(), InspectTrigger{});
  // Two counted attempts are the limit: with "2" stored, the handler gives up before starting
  // another review.
  write_seen_record(plan.try_name, "2");
  EXPECT_EQ(handle_review_plan(plan, true, false, platform::now(), log).outcome, "retry-exhausted");
  remove_seen_record(plan.try_name);

  // Nothing pending: the worker finds nothing, which is remembered and ends the attempts.
  EXPECT_EQ(handle_review_plan(plan, true, false, platform::now(), log).outcome, "empty");
  EXPECT_EQ(read_shown_report(plan.id_name, kSessionRecordMaxAge)->text, "");
  EXPECT_FALSE(seen_record_is_fresh(plan.try_name, kSessionRecordMaxAge));
  Response pre = handle_review_plan(plan_for(repo.path(), CommitTrigger{}), false, false, platform::now(), log);
  EXPECT_TRUE(pre.answer);
  EXPECT_EQ(log.outcome, "empty");

  TempDir not_a_repo;
  ReviewPlan failing = plan_for(not_a_repo.path(), InspectTrigger{});
  // Uses its own attempt record so that the counts below start from zero.
  failing.try_name = "try-failing";
  EXPECT_EQ(handle_review_plan(failing, true, false, platform::now(), log).outcome, "error:pipeline");
  EXPECT_EQ(read_attempts(failing.try_name), 1u);
  // The start time is put 31 seconds back, so the answer window is already spent and the call ends
  // as a timeout. Failures and timeouts both leave their attempt counted, which takes the record
  // from 1 to 2.
  EXPECT_EQ(handle_review_plan(failing, true, false, platform::now() - std::chrono::seconds(31), log).outcome, "timeout");
  EXPECT_EQ(read_attempts(failing.try_name), 2u);
  // The abandoned worker fails at once; let it end before the test process does.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// A git first on PATH that stalls, then fails: the review worker's first git
// child outlasts what is left of the call's window, and the worker then ends.
class StallingGit {
 public:
  // PATH must be set when this is built. Its value is copied into path_ because the later setenv
  // may invalidate the pointer that getenv returned.
  explicit StallingGit(double seconds) : path_(std::getenv("PATH")) {
    std::ofstream script(dir.path() + "/git");
    script << "#!/bin/sh\nPATH='" << path_ << "'; export PATH\nsleep " << seconds << "\nexit 1\n";
    // The script must be closed before anything runs it: closing flushes the text, and Linux
    // refuses to execute a file that is still open for writing.
    script.close();
    ::chmod((dir.path() + "/git").c_str(), 0755);
    setenv("PATH", (dir.path() + ":" + path_).c_str(), 1);
  }
  ~StallingGit() { setenv("PATH", path_.c_str(), 1); }

 private:
  TempDir dir;
  std::string path_;
};

TEST_F(HookEvents, AReviewPastTheWindowIsLeftBehindAtTheWindow) {
  repo.write("core.py", kEdited);
  ReviewPlan plan = plan_for(repo.path(), InspectTrigger{});
  Response response = silence("");
  std::chrono::steady_clock::duration waited{};
  {
    // The inner block restores PATH as soon as the handler returns, which is why response and
    // waited are declared outside it.
    StallingGit git(1.5);
    const auto began = std::chrono::steady_clock::now();
    // The call began so long ago that 100 ms of its window are left.
    response = handle_review_plan(plan, true, false,
                                  platform::now() - kHookAnswerWindow + std::chrono::milliseconds(100), log);
    waited = std::chrono::steady_clock::now() - began;
  }
  EXPECT_EQ(response.outcome, "timeout");
  EXPECT_FALSE(response.answer);
  // The handler has 100 ms left and git stalls for 1500 ms. A limit of 1200 ms allows for a slow
  // machine and still fails if the handler waits for the worker.
  EXPECT_LT(waited, std::chrono::milliseconds(1200)) << "the handler waited for the stalled worker";
  EXPECT_EQ(read_attempts(plan.try_name), 1u);  // the attempt stays counted
  EXPECT_FALSE(read_shown_report(plan.id_name, kSessionRecordMaxAge));
  // Let the abandoned worker's stalled child fail and the worker end before the fixture goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
}

TEST_F(HookEvents, PartialReviewInformsWithoutDenying) {
  // Makes the analysis stop early, so the review comes out partial. Where it stops before finding
  // anything there is no answer to check, and the test is skipped.
  ScopedEnv stop("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "1");
  repo.write("core.py", kEdited);
  ReviewPlan plan = plan_for(repo.path(), CommitTrigger{});
  Response response = handle_review_plan(plan, false, true, platform::now(), log);
  if (!response.answer) GTEST_SKIP() << "the analysis stopped before it found anything: " << response.outcome;
  // Copies the object out, since the parsed temporary is gone at the end of this statement.
  const HookInput output = HookInput::parse(*response.answer)["hookSpecificOutput"];
  EXPECT_FALSE(output.contains("permissionDecision")) << *response.answer;
  EXPECT_NE(log.outcome, "denied");
  EXPECT_TRUE(read_shown_report(plan.id_name, kSessionRecordMaxAge)->partial);
  EXPECT_EQ(read_attempts(plan.try_name), 1u);  // a partial review keeps its attempt
  // plan.shown is still unset, so this "seen" comes from the stored records: even a partial review
  // is given only once before a commit.
  EXPECT_EQ(handle_review_plan(plan, false, true, platform::now(), log).outcome, "seen");

  // After an inspection a partial review does not count as shown: reviewed again, then the attempts run out.
  ReviewPlan inspection = plan_for(repo.path(), InspectTrigger{});
  // The commit plan has already used one attempt under the shared name. A separate name starts at
  // zero, so two reviews are answered and the third call finds the attempts used up.
  inspection.try_name = "try-inspection";
  inspection.shown = read_shown_report(plan.id_name, kSessionRecordMaxAge);
  EXPECT_TRUE(handle_review_plan(inspection, true, false, platform::now(), log).answer);
  EXPECT_TRUE(handle_review_plan(inspection, true, false, platform::now(), log).answer);
  EXPECT_EQ(handle_review_plan(inspection, true, false, platform::now(), log).outcome, "retry-exhausted");
}

TEST_F(HookEvents, CallLogsOneLinePerCall) {
  EXPECT_EQ(hook_call(false, "{", false), std::nullopt);
  EXPECT_EQ(hook_call(false, bash("git add -A && git commit -m x").dump(), true), self_staging_denial());
  std::vector<std::string> lines;
  std::stringstream text(log_text());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // The fields are views into lines[0], so lines must stay alive and unchanged while they are
  // read.
  const std::vector<std::string_view> bad = util::split_white(lines[0]);
  // A missing value is written as "-", which keeps every line at eight fields. The unreadable
  // payload has neither session nor detail, yet its outcome is still at index 5.
  ASSERT_EQ(bad.size(), 8u) << lines[0];
  EXPECT_EQ(bad[1], "-");
  EXPECT_EQ(bad[2], "PreToolUse");
  EXPECT_EQ(bad[5], "error:payload");
  EXPECT_TRUE(bad[6].ends_with("ms"));
  EXPECT_EQ(bad[7], "-");
  const std::vector<std::string_view> denied = util::split_white(lines[1]);
  ASSERT_EQ(denied.size(), 8u) << lines[1];
  EXPECT_EQ(denied[1], "s1");
  EXPECT_EQ(denied[5], "denied");
  EXPECT_EQ(denied[7], repo.path());
}

}  // namespace
}  // namespace tavolin::hook
