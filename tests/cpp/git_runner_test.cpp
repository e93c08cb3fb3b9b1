/*
 * Exercises the layer that starts git: the arguments and environment it adds, how output and exit
 * codes become results, and how a run is ended by a timeout, a deadline or a cancel. Most tests
 * put a small shell script named git in front of the real one on PATH and check what it recorded
 * or printed. Budget and timeout scopes set the request state that the runner picks up, so they
 * must be in place before the run. Remembered and background reads build on that state: results
 * are kept with the budget, and an ask for a read already under way waits for it. The last tests
 * cover the checks on revisions and paths and on whether a directory is a repository.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "git/checks.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::git {
namespace {

using namespace std::chrono_literals;
using testing::FakeGit;
using testing::GitRepo;
using testing::PathOverride;
using testing::TempDir;

TEST(GitRunner, MissingGitOnPath) {
  TempDir empty_bin, root;
  // With false the empty directory replaces PATH, so no git is found. With true, as in later
  // tests, the old PATH stays behind the fake, whose script needs tools such as sleep and head.
  PathOverride path(empty_bin.path(), false);
  auto ran = run(root.path(), {"status"});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), GitError::command_failed("git is not installed or not in PATH"));
  auto bytes = run_bytes(root.path(), {"grep", "x"});
  ASSERT_FALSE(bytes.ok());
  // The same missing program is an Io error from run_bytes but a failed command from run, so
  // callers cannot test for one kind only.
  EXPECT_EQ(bytes.error().kind(), GitError::Kind::Io);
  auto repo = ensure_repo(root.path());
  ASSERT_FALSE(repo.ok());
  EXPECT_EQ(repo.error().display(), "git is not installed or not in PATH");
}

TEST(GitRunner, QueriesLeaveTheFilterDriversOut) {
  GitRepo repo;
  repo.git("config filter.crypt.clean cat");
  const std::vector<std::string> full = command(repo.path()).args, query = query_command(repo.path()).args;
  EXPECT_NE(std::find(full.begin(), full.end(), "filter.crypt.clean="), full.end());
  EXPECT_TRUE(std::ranges::none_of(query, [](const std::string& arg) { return arg.starts_with("filter."); }));
  // The query form must be the plain form cut short, so that the two differ in nothing but the
  // filter settings at the end.
  EXPECT_EQ(std::vector<std::string>(query.begin(), query.end()),
            std::vector<std::string>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(query.size())));
}

TEST(GitRunner, CommandFailedMessages) {
  TempDir root;
  struct Case {
    std::vector<std::string> args;
    const char* stderr_text;
    const char* expected;
  };
  // The message takes the line that starts with "fatal:" or "error:" when there is one, and
  // otherwise the first line, trimmed. "fatal" without its colon does not count. The name after
  // "git" is the first argument that is no option: "command" stands in when there is none, and an
  // empty argument is taken as it is, which leaves two blanks in the last case.
  for (const Case& c : {
           Case{{"log", "zz"}, "warning: w\nfatal: bad revision 'zz'\n", "git log failed: fatal: bad revision 'zz'"},
           Case{{"log"}, "", "git log failed: unknown error"},
           Case{{"--no-pager", "diff"}, "  something odd  \r\nfatal\n", "git diff failed: something odd"},
           Case{{"diff"}, "note\nerror:\n", "git diff failed: error:"},
           Case{{"--no-pager", "-p"}, "error: short\n", "git command failed: error: short"},
           Case{{"", "log"}, "fatal: x", "git  failed: fatal: x"},
       }) {
    EXPECT_EQ(command_failed_error(root.path(), c.args, c.stderr_text).display(), c.expected);
  }
}

TEST(GitRunner, ShallowCloneHintOnlyInShallowRepositories) {
  GitRepo origin;
  origin.write("a.txt", "1");
  origin.commit("one");
  origin.write("a.txt", "2");
  origin.commit("two");
  TempDir parent;
  testing::shell("git clone -q --depth 1 file://" + origin.path() + " " + parent / "shallow");
  const char* complaint = "fatal: ambiguous argument 'x': unknown revision or path not in the working tree.";
  EXPECT_EQ(command_failed_error(parent / "shallow", {"log"}, complaint).display(),
            std::string("git log failed: ") + complaint +
                " (this is a shallow clone, so the revision may simply be missing: run 'git fetch --deepen=1' or "
                "check out with fetch-depth: 0)");
  EXPECT_EQ(command_failed_error(origin.path(), {"log"}, complaint).display(),
            std::string("git log failed: ") + complaint);
  TempDir plain;
  // Outside a repository the hint must stay away too, and the check for shallowness must not
  // replace the original message.
  EXPECT_EQ(command_failed_error(plain.path(), {"log"}, complaint).display(),
            std::string("git log failed: ") + complaint);
}

TEST(GitRunner, OutputForms) {
  TempDir root;
  // The runner puts its own options in front, so the script picks its case by the last argument.
  // ${NAME-unset} prints "unset" only for a variable that is absent; one set to nothing prints as
  // an empty field. grep -c exits 1 when it counts zero, and "|| true" keeps that from looking
  // like a failed run.
  FakeGit fake(
      "for last; do :; done\n"
      "case \"$last\" in\n"
      "  nul) printf 'a\\0\\0b\\0' ;;\n"
      "  bad) printf 'x\\377y' ;;\n"
      "  warn) echo warning >&2; printf ok ;;\n"
      "  nomatch) exit 1 ;;\n"
      "  fatal1) echo 'fatal: broken' >&2; exit 1 ;;\n"
      "  env) printf '%s|%s|%s|%s|%s|' \"${GIT_DIR-unset}\" \"${GIT_INDEX_FILE-unset}\" \"$GIT_TERMINAL_PROMPT\""
      "       \"${GIT_ALLOW_PROTOCOL-unset}\" \"$GIT_NO_LAZY_FETCH\"; env | grep -c '^GIT_TRACE' || true ;;\n"
      "esac");
  // These are set in the test process itself, from where the child would inherit them. A leaked
  // GIT_DIR or GIT_INDEX_FILE would point git at another repository or index than the directory
  // asked about.
  setenv("GIT_DIR", "/elsewhere", 1);
  setenv("GIT_INDEX_FILE", "/elsewhere/index", 1);
  for (const char* trace : {"GIT_TRACE", "GIT_TRACE_PACKET", "GIT_TRACE_CURL", "GIT_TRACE2_EVENT"})
    setenv(trace, "/elsewhere/trace", 1);
  PathOverride path(fake.path(), true);
  // The empty item between the two NUL bytes is dropped.
  EXPECT_EQ(run_nul_list(root.path(), {"nul"}).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(run(root.path(), {"bad"}).value(), "x\xEF\xBF\xBDy");
  EXPECT_EQ(run(root.path(), {"warn"}).value(), "ok");
  // Exit code 1 with nothing on stderr counts as "no match" for run_bytes, as grep uses it, and
  // gives empty output. With a message on stderr, or through run, the same code is an error.
  EXPECT_EQ(run_bytes(root.path(), {"nomatch"}).value(), "");
  EXPECT_EQ(run_bytes(root.path(), {"fatal1"}).error().display(), "git fatal1 failed: fatal: broken");
  EXPECT_EQ(run(root.path(), {"nomatch"}).error().display(), "git nomatch failed: unknown error");
  // In order: both location variables gone, prompting off, the protocol list set but empty, lazy
  // fetching off, and no trace variable left.
  EXPECT_EQ(run(root.path(), {"env"}).value(), "unset|unset|0||1|0\n");
  // This argument fits no case of the script, which then prints nothing and exits 0: an empty
  // list, not an error.
  EXPECT_TRUE(run_nul_list(root.path(), {"nomatch-but-ok"}).value().empty());
  // The environment belongs to the whole process, so later tests would see these values if they
  // stayed.
  for (const char* name : {"GIT_DIR", "GIT_INDEX_FILE", "GIT_TRACE", "GIT_TRACE_PACKET", "GIT_TRACE_CURL",
                           "GIT_TRACE2_EVENT"})
    unsetenv(name);
}

TEST(GitRunner, RepositoryConfigurationStartsNoFileSystemMonitor) {
  GitRepo repo;
  repo.write("a.txt", "1\n");
  repo.commit("one");
  repo.write("a.txt", "2\n");
  TempDir hook;
  hook.write("monitor.sh", "#!/bin/sh\ntouch " + hook / "ran" + "\n", true);
  repo.git("config core.fsmonitor " + hook / "monitor.sh");
  ASSERT_TRUE(run(repo.path(), {"diff"}).ok());
  ASSERT_TRUE(run(repo.path(), {"ls-files", "-z"}).ok());
  EXPECT_FALSE(std::filesystem::exists(hook / "ran"));
  // The control: without the runner's options the same hook does run, so its absence above is not
  // due to a broken script.
  repo.git("diff");
  EXPECT_TRUE(std::filesystem::exists(hook / "ran"));  // git alone does start it
}

// Compares whole arguments, so a setting that only begins with the text does not count.
bool has_arg(const platform::Command& cmd, const std::string& arg) {
  return std::find(cmd.args.begin(), cmd.args.end(), arg) != cmd.args.end();
}

TEST(GitRunner, HooksOffAndFilterDriversNeutralisedByNameOncePerRequest) {
  GitRepo repo;
  // Each driver has just one setting here, yet all four are overridden for it: clean, smudge and
  // process with nothing, required with false. A required driver left without a command would
  // otherwise make git fail.
  repo.git("config filter.lfs.clean 'touch ran'");
  repo.git("config filter.a=b.process 'touch ran'");
  repo.git("config filter.Plain.required true");
  auto budget = resource::RunBudget::from_timeout(300);
  {
    resource::BudgetScope scope(budget);
    const platform::Command cmd = command(repo.path());
    EXPECT_TRUE(has_arg(cmd, "core.hooksPath=/dev/null"));
    for (const char* arg : {"filter.lfs.clean=", "filter.lfs.smudge=", "filter.lfs.process=",
                            "filter.lfs.required=false", "filter.Plain.clean="})
      EXPECT_TRUE(has_arg(cmd, arg)) << arg;
    // "-c" would split a name holding "=" at the wrong place.
    EXPECT_TRUE(has_arg(cmd, "--config-env=filter.a=b.process=TAVOLIN_GIT_EMPTY_VALUE"));
    EXPECT_TRUE(has_arg(cmd, "--config-env=filter.a=b.required=TAVOLIN_GIT_FALSE_VALUE"));
    // Added while the budget that already read the names is still in place; the new budget below
    // reads them afresh.
    repo.git("config filter.later.clean 'touch ran'");
    EXPECT_FALSE(has_arg(command(repo.path()), "filter.later.clean="));  // read once per request
  }
  resource::BudgetScope next(resource::RunBudget::from_timeout(300));
  EXPECT_TRUE(has_arg(command(repo.path()), "filter.later.clean="));
}

TEST(GitRunner, LongStderrStillCompletes) {
  TempDir root;
  // 300000 bytes are more than a pipe holds by default on Linux, so the child would block for good
  // if stderr were not drained while it runs. The message has to come from the start of that
  // output, so the start must be kept.
  FakeGit fake("echo 'fatal: first' >&2; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 2");
  PathOverride path(fake.path(), true);
  EXPECT_EQ(run(root.path(), {"x"}).error().display(), "git x failed: fatal: first");
}

// A fake git that records its own pid and a grandchild's, then waits.
FakeGit sleeping_git(const TempDir& pids) {
  // The shell's pid comes first and the sleeper's second. The first echo starts the file anew, so
  // when several of these run at once it may hold the pids of only some of them.
  return FakeGit("echo $$ > " + pids / "pids" + "; sleep 30 & echo $! >> " + pids / "pids" + "; wait");
}

// A file that was never written gives an empty list, and a loop over it checks nothing; the
// timeout test therefore asserts the size first.
std::vector<pid_t> recorded_pids(const TempDir& pids) {
  std::vector<pid_t> out;
  std::ifstream in(pids / "pids");
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

TEST(GitRunner, TimeoutKillsChildAndGrandchild) {
  TempDir root, pids;
  FakeGit fake = sleeping_git(pids);
  PathOverride path(fake.path(), true);
  resource::RequestTimeoutScope timeout(1);
  auto ran = run(root.path(), {"log"});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().display(), "timeout after 1s");
  std::vector<pid_t> started = recorded_pids(pids);
  ASSERT_EQ(started.size(), 2u);
  for (pid_t pid : started) {
    // A killed process can stay visible for a moment until it is reaped, so the check polls for up
    // to one second.
    for (int i = 0; i < 100 && !testing::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::process_gone(pid)) << pid;
  }
}

TEST(GitRunner, HardDeadlineEndsTheRunButReportsTheRequestTimeout) {
  TempDir root, pids;
  FakeGit fake = sleeping_git(pids);
  PathOverride path(fake.path(), true);
  resource::RequestTimeoutScope timeout(300);
  // The hard limit of 1 s is what ends the wait, but the message names the 300 s of the request.
  resource::BudgetScope budget(resource::RunBudget::create(resource::ResourceLimits::from_env(300), 1));
  auto ran = run(root.path(), {"log"});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().display(), "timeout after 300s");
}

// The run's own deadline, short of the hard one and of the request timeout,
// ends a child it passes during the wait; a child started after it passed
// is left to finish.
TEST(GitRunner, TheRunDeadlineEndsAChildItPassesDuringTheWait) {
  TempDir root, pids;
  // The filter driver names come at once, so that only the log waits.
  FakeGit fake("case \" $* \" in *' config '*) exit 1;; esac; echo $$ > " + pids / "pids" +
               "; sleep 30 & echo $! >> " + pids / "pids" + "; wait");
  PathOverride path(fake.path(), true);
  resource::RequestTimeoutScope timeout(300);
  // Here the limits carry the 1 s and the hard deadline is 300 s, the reverse of the test above.
  auto budget = resource::RunBudget::create(resource::ResourceLimits::from_env(1), 300);
  resource::BudgetScope scope(budget);
  const auto started_at = std::chrono::steady_clock::now();
  auto ran = run(root.path(), {"log"});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().display(), "timeout after 300s");
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, 20s);  // the child sleeps 30 s
  EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::Deadline));
  for (pid_t pid : recorded_pids(pids)) {
    for (int i = 0; i < 100 && !testing::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::process_gone(pid)) << pid;
  }
}

TEST(GitRunner, AChildStartedAfterTheRunDeadlineStillFinishes) {
  TempDir root;
  FakeGit fake("sleep 0.2; echo finished");
  PathOverride path(fake.path(), true);
  resource::ResourceLimits limits = resource::ResourceLimits::from_env(300);
  // Zero seconds put the deadline in the past before the child starts. It then runs 0.2 s beyond
  // it and its output must still come back.
  limits.max_wall_secs = 0;
  resource::BudgetScope scope(resource::RunBudget::create(limits, 300));
  auto ran = run(root.path(), {"log"});
  ASSERT_TRUE(ran.ok()) << ran.error().display();
  EXPECT_EQ(ran.value(), "finished\n");
}

TEST(GitRunner, CancelFromAnotherThread) {
  TempDir root, pids;
  FakeGit fake = sleeping_git(pids);
  PathOverride path(fake.path(), true);
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancelled_at = std::chrono::steady_clock::now();
    budget->cancel_flag()->store(true);
  });
  auto ran = run(root.path(), {"log"});
  // Taken before the join, so that waiting for the thread is not counted. cancelled_at is written
  // by that thread and may be read only after the join.
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().display(), "cancelled");
  // Seen at the next 100 ms slice; the margin covers a loaded machine.
  EXPECT_LT(returned_at - cancelled_at, 1000ms);
  for (pid_t pid : recorded_pids(pids)) {
    for (int i = 0; i < 100 && !testing::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::process_gone(pid)) << pid;
  }
}

// A fake git that counts its runs and fails when its last argument is "bad".
FakeGit counting_git(const TempDir& runs) {
  // Only runs with the word log are counted, so the runner's own config reads do not disturb the
  // numbers. The blanks around $* let the pattern match log as the first or last word too.
  return FakeGit("case \" $* \" in *' log '*) echo run >> " + runs / "runs" +
                 ";; esac; for last; do :; done; [ \"$last\" = bad ] && exit 3; echo \"$last\"");
}

// An absent file counts as zero runs.
size_t run_count(const TempDir& runs) {
  std::ifstream in(runs / "runs");
  size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

TEST(GitRunner, RememberedReadsRunOncePerRequestAndFailuresRunAgain) {
  TempDir root, runs;
  FakeGit fake = counting_git(runs);
  PathOverride path(fake.path(), true);
  {
    resource::BudgetScope scope(resource::RunBudget::from_timeout(300));
    EXPECT_EQ(run_remembered(root.path(), {"log", "good"}).value(), "good\n");
    const size_t first = run_count(runs);
    EXPECT_EQ(run_remembered(root.path(), {"log", "good"}).value(), "good\n");
    EXPECT_EQ(run_count(runs), first);
    EXPECT_FALSE(run_remembered(root.path(), {"log", "bad"}).ok());
    EXPECT_FALSE(run_remembered(root.path(), {"log", "bad"}).ok());
    // Both failing asks reached git, because a failure is not kept.
    EXPECT_EQ(run_count(runs), first + 2);
  }
  const size_t before = run_count(runs);
  {
    resource::BudgetScope next(resource::RunBudget::from_timeout(300));
    EXPECT_TRUE(run_remembered(root.path(), {"log", "good"}).ok());
  }
  EXPECT_TRUE(run_remembered(root.path(), {"log", "good"}).ok());  // no budget: nothing kept
  EXPECT_TRUE(run_remembered(root.path(), {"log", "good"}).ok());
  // One run under the new budget, which starts with nothing remembered, and two without a budget.
  EXPECT_EQ(run_count(runs), before + 3);
}

TEST(GitRunner, AReadAheadRefusedIsNoLossOfTheRequest) {
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  {
    ReadAheadScope ahead;
    note_shortage(platform::SysError{EAGAIN});
  }
  // Has to be checked before the second note: the reason stays in the budget once it is recorded.
  EXPECT_FALSE(budget->reasons().contains(resource::LimitReason::ReadFailed));
  note_shortage(platform::SysError{EAGAIN});
  EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::ReadFailed));
}

TEST(GitRunner, SideBySideReadsCarryTheRequestAndStopWithIt) {
  TempDir root, pids;
  FakeGit fake = sleeping_git(pids);
  PathOverride path(fake.path(), true);
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  resource::RequestTimeoutScope timeout(77);
  // Sized before the jobs start, and each job writes only its own index, so the threads need no
  // lock and no vector moves under them.
  std::vector<std::optional<Result<std::string, GitError>>> results(4);
  std::vector<resource::BudgetHandle> seen(results.size());
  std::vector<uint64_t> timeouts(results.size());
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < results.size(); ++i) {
    jobs.emplace_back([&, i] {
      // The budget and the timeout are set on the calling thread; a job sees them only if
      // run_side_by_side hands them over to the thread it runs on.
      seen[i] = resource::current_budget();
      timeouts[i] = resource::request_timeout();
      results[i] = run(root.path(), {"log", std::to_string(i)});
    });
  }
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    budget->cancel_flag()->store(true);
  });
  // Returns once the jobs have ended, so the results can be read right after it.
  run_side_by_side(jobs);
  canceller.join();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(seen[i], budget) << i;
    EXPECT_EQ(timeouts[i], 77u) << i;
    ASSERT_TRUE(results[i].has_value()) << i;
    EXPECT_EQ(results[i]->error(), GitError::cancelled()) << i;
  }
  for (pid_t pid : recorded_pids(pids)) {
    for (int i = 0; i < 100 && !testing::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::process_gone(pid)) << pid;
  }
}

// counting_git, with every "log" run taking a while.
FakeGit slow_counting_git(const TempDir& runs) {
  // The run is counted before it sleeps, so a read still under way already shows in run_count.
  return FakeGit("case \" $* \" in *' log '*) echo run >> " + runs / "runs" +
                 "; sleep 0.4;; esac; for last; do :; done; echo \"$last\"");
}

TEST(GitRunner, BackgroundReadsGoOnWhileTheRequestDoesAndAnAskWaitsForThem) {
  TempDir root, runs;
  FakeGit fake = slow_counting_git(runs);
  PathOverride path(fake.path(), true);
  std::vector<std::function<void()>> jobs = {[&] { (void)run_remembered(root.path(), {"log", "one"}); },
                                             [&] { (void)run_remembered(root.path(), {"log", "two"}); }};
  EXPECT_FALSE(start_in_background(jobs));  // no budget
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  // A budget alone is not enough. In both refused cases the jobs are not run at all, which the
  // zero count confirms.
  EXPECT_FALSE(start_in_background(jobs));  // no BackgroundReads
  EXPECT_EQ(run_count(runs), 0u);
  {
    const BackgroundReads reads;
    const auto started_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_in_background(jobs));
    // A single log run sleeps 0.4 s, so returning sooner shows that the start did not wait for the
    // jobs.
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, 400ms);
    // Waits for the background run of the same arguments instead of starting another; the count
    // stays at 2.
    EXPECT_EQ(run_remembered(root.path(), {"log", "one"}).value(), "one\n");
  }
  EXPECT_EQ(run_count(runs), 2u);  // "two" ended before the scope did
  // The result outlives the BackgroundReads object, because it is kept with the budget.
  EXPECT_EQ(run_remembered(root.path(), {"log", "two"}).value(), "two\n");
  EXPECT_EQ(run_count(runs), 2u);
}

TEST(GitRunner, AReadAheadThatRunsOutOfMemoryLeavesTheAskToReadIt) {
  TempDir root, runs;
  FakeGit fake = slow_counting_git(runs);
  PathOverride path(fake.path(), true);
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  const BackgroundReads reads;
  // Thrown on a thread of its own, this ended the process.
  ASSERT_TRUE(start_in_background({[] { throw std::bad_alloc(); }}));
  // The failed job left nothing behind, so this ask runs git itself, exactly once.
  EXPECT_EQ(run_remembered(root.path(), {"log", "one"}).value(), "one\n");
  EXPECT_EQ(run_count(runs), 1u);
}

TEST(GitRunner, ACancelEndsTheBackgroundReadsAtOnce) {
  TempDir root, pids;
  FakeGit fake = sleeping_git(pids);
  PathOverride path(fake.path(), true);
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  std::chrono::steady_clock::time_point cancelled_at;
  // Declared outside the block and started only after the assertion in it: returning early with a
  // running thread unjoined would end the process.
  std::thread canceller;
  {
    const BackgroundReads reads;
    ASSERT_TRUE(start_in_background({[&] { (void)run_remembered(root.path(), {"log", "slow"}); }}));
    canceller = std::thread([&] {
      std::this_thread::sleep_for(300ms);
      cancelled_at = std::chrono::steady_clock::now();
      budget->cancel_flag()->store(true);
    });
    EXPECT_EQ(run_remembered(root.path(), {"log", "slow"}).error(), GitError::cancelled());
  }
  // Taken after the block, so the bound also covers the end of BackgroundReads, which must not sit
  // out the 30 s sleep.
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(returned_at - cancelled_at, 1000ms);  // the margin covers a loaded machine
  for (pid_t pid : recorded_pids(pids)) {
    for (int i = 0; i < 100 && !testing::process_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::process_gone(pid)) << pid;
  }
}

TEST(GitRunner, CancelledBeforeTheRunStartsNoChild) {
  // No git on the path: a child that were started would fail to start.
  TempDir root, empty;
  PathOverride path(empty.path(), false);
  auto budget = resource::RunBudget::from_timeout(300);
  // Set before the first call, so the flag has to be looked at before git is started; otherwise
  // the error would be about git missing from PATH.
  budget->cancel_flag()->store(true);
  resource::BudgetScope scope(budget);
  EXPECT_EQ(run(root.path(), {"status"}).error(), GitError::cancelled());
  EXPECT_EQ(run_remembered(root.path(), {"log"}).error(), GitError::cancelled());
}

TEST(GitRunner, FedStandardInput) {
  GitRepo repo;
  platform::Command cmd = command(repo.path());
  cmd.arg("hash-object").arg("--stdin");
  cmd.stdin_mode = platform::Stdio::Piped;
  auto child = platform::Child::spawn(cmd);
  ASSERT_TRUE(child.ok());
  // The writer thread takes over the pipe. hash-object reads until end of file, so it prints
  // nothing until the writing end is closed.
  auto feed = stdin_writer_thread("hello\n", std::move(child->stdin_pipe));
  ASSERT_TRUE(feed.ok());
  auto output = collect_child_output(child.value());
  // Joined after the output is collected, so writing and reading go on side by side and neither
  // waits on a full pipe.
  EXPECT_FALSE(feed->join().has_value());
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(testing::trimmed(output->out), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST(GitChecks, RangeAndPathTable) {
  struct Case {
    bool path;
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string path_tail = "': paths must stay inside the repository and carry no pathspec magic";
  // Revisions are refused when empty, when they start with a dash, or when they hold a blank or
  // control character, wide Unicode blanks included; nothing is trimmed, so "HEAD " fails. Paths
  // may hold blanks but no newline, and may use ".." as long as they never climb above the top.
  // The empty path is refused here although stays_inside accepts it.
  for (const Case& c : std::vector<Case>{
           {false, "", "invalid diff range: "},
           {false, "-x", "invalid diff range: -x"},
           {false, "a b", "invalid diff range: a b"},
           {false, "HEAD ", "invalid diff range: HEAD "},
           {false, "a\tb", "invalid diff range: a\tb"},
           {false, "a\u00A0b", "invalid diff range: a\u00A0b"},
           {false, "a\u3000b", "invalid diff range: a\u3000b"},
           {false, "a\x7f", "invalid diff range: a\x7f"},
           {false, "HEAD~1", ""},
           {false, "main..feature", ""},
           {false, "v1^{commit}", ""},
           {false, "HEAD@{1}", ""},
           {false, "main:src/a.rs", ""},
           {false, "caf\u00E9", ""},
           {true, "../x", "invalid path '../x" + path_tail},
           {true, "a/../../x", "invalid path 'a/../../x" + path_tail},
           {true, "", "invalid path '" + path_tail},
           {true, "-p", "invalid path '-p" + path_tail},
           {true, ":(glob)*", "invalid path ':(glob)*" + path_tail},
           {true, "/etc/passwd", "invalid path '/etc/passwd" + path_tail},
           {true, "a\nb", "invalid path 'a\nb" + path_tail},
           {true, "with space.txt", ""},
           {true, "./a", ""},
           {true, "a/./b", ""},
           {true, "a/../b", ""},
           {true, "a/..", ""},
       }) {
    Status<GitError> checked = c.path ? validate_pathspecs({c.text}) : validate_rev_arg(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << c.text;
    } else {
      ASSERT_FALSE(checked.ok()) << c.text;
      EXPECT_EQ(checked.error().display(), c.error);
    }
  }
  EXPECT_TRUE(validate_pathspecs({}).ok());
  // The first bad entry in list order is the one reported.
  EXPECT_EQ(validate_pathspecs({"ok", "../first", "-second"}).error(), GitError::invalid_path("../first"));
}

TEST(GitChecks, EnsureRepo) {
  GitRepo repo;
  repo.write("sub/file", "x");
  TempDir plain;
  EXPECT_TRUE(ensure_repo(repo.path()).value());
  EXPECT_TRUE(ensure_repo(repo / "sub").value());
  // A directory outside a repository is a plain false, not an error; an error is left for cases
  // such as git not being found.
  EXPECT_FALSE(ensure_repo(plain.path()).value());
}

}  // namespace
}  // namespace tavolin::git
