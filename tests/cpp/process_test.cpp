/*
 * Checks child processes from spawn to reaping with small shell commands. run_collect spawns a
 * command and reads both output streams until the child ends; input goes through StdinFeed, which
 * writes while collect_output reads, so neither side waits on a full pipe.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "git_fixture.hpp"
#include "platform/process.hpp"

namespace tavolin::platform {
namespace {

using testing::TempDir;

Collected run_collect(Command command) {
  auto child = Child::spawn(command);
  EXPECT_TRUE(child.ok());
  auto collected = collect_output(child.value(), Watch{}, 65536);
  EXPECT_TRUE(collected.ok());
  return collected.ok() ? collected.value() : Collected{};
}

Command sh(const std::string& script) {
  Command command("sh");
  command.arg("-c").arg(script);
  return command;
}

TEST(Process, MissingProgramIsNotFound) {
  auto child = Child::spawn(Command("tavolin-no-such-program"));
  ASSERT_FALSE(child.ok());
  EXPECT_TRUE(child.error().not_found());
}

TEST(Process, CollectsBothStreamsAndTheExitCode) {
  Collected c = run_collect(sh("printf out; printf err >&2; exit 3"));
  EXPECT_EQ(c.out, "out");
  EXPECT_EQ(c.err, "err");
  EXPECT_EQ(c.exit_code, 3u);
}

TEST(Process, StderrIsCappedButDrained) {
  Collected c = run_collect(sh("head -c 200000 /dev/zero | tr '\\0' x >&2; printf done"));
  // The output is cut at the cap, but reading must go on: if it stopped, tr would block on a full
  // pipe and "done" would never be printed.
  EXPECT_EQ(c.err.size(), 65536u);
  EXPECT_EQ(c.out, "done");
}

TEST(Process, EnvironmentEditsAndWorkingDirectory) {
  setenv("TAVOLIN_TEST_REMOVED", "still here", 1);
  TempDir dir;
  // ${VAR-unset} prints "unset" only when the variable does not exist, so an empty value would not
  // pass as removed.
  Command command = sh("printf '%s|%s|' \"$TAVOLIN_TEST_SET\" \"${TAVOLIN_TEST_REMOVED-unset}\"; pwd");
  command.set_env("TAVOLIN_TEST_SET", "set").remove_env("TAVOLIN_TEST_REMOVED");
  command.cwd = dir.path();
  Collected c = run_collect(command);
  unsetenv("TAVOLIN_TEST_REMOVED");
  EXPECT_EQ(c.out, "set|unset|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, NullStdinReadsNothing) {
  // The input mode is left at its default; cat ends only if it meets end of file at once.
  Command command("cat");
  EXPECT_EQ(run_collect(command).out, "");
}

TEST(StdinFeed, FeedsAndSurvivesAChildThatStopsReading) {
  Command echo("cat");
  echo.stdin_mode = Stdio::Piped;
  auto child = Child::spawn(echo);
  ASSERT_TRUE(child.ok());
  // The pipe is moved into the feed, which must close it after writing, or cat would never see end
  // of file.
  auto feed = StdinFeed::start(std::move(child->stdin_pipe), "fed bytes");
  ASSERT_TRUE(feed.ok());
  auto collected = collect_output(child.value(), Watch{}, 65536);
  ASSERT_TRUE(collected.ok());
  EXPECT_EQ(collected->out, "fed bytes");
  EXPECT_FALSE(feed->join().has_value());

  // The child exits without reading 8 MiB: the writer gets EPIPE, the process lives on.
  Command quits = sh("exit 0");
  quits.stdin_mode = Stdio::Piped;
  auto quitter = Child::spawn(quits);
  ASSERT_TRUE(quitter.ok());
  // Far more than a pipe holds, so the write cannot finish before the child is gone.
  auto big = StdinFeed::start(std::move(quitter->stdin_pipe), std::string(8 << 20, 'x'));
  ASSERT_TRUE(big.ok());
  ASSERT_TRUE(collect_output(quitter.value(), Watch{}, 65536).ok());
  auto error = big->join();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, EPIPE);
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = Child::spawn(sh("sleep 30"));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
  }
  // Signal 0 only asks whether the process exists, and it would still succeed for a zombie.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: not even a zombie is left
}

}  // namespace
}  // namespace tavolin::platform
