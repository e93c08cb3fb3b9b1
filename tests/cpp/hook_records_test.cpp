/*
 * Checks the hooks' files on disk: which cache directory is chosen, how records below "seen" are
 * named, written, aged and removed, and how the log is formatted and moved aside. The HookCache
 * fixture clears the variables that select a location and points the temporary directory into a
 * folder of its own; a test then picks a place, often with use_cache_dir. Several tests put links,
 * FIFOs, open permissions or another owner where the cache expects its own files, and check that
 * these are left alone. Others run many threads at once, and checks that change an owner need
 * root.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "git_fixture.hpp"
#include "hook/log.hpp"
#include "hook/records.hpp"
#include "resource/cache_dir.hpp"
#include "scoped_env.hpp"

namespace tavolin::hook {
namespace {

using test_support::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// Every cache location the engine may pick, pointed below one temporary folder.
class HookCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // With HOME gone as well, the fallback below TMPDIR is the only location left until a test
    // sets a variable.
    for (const char* name : {"TAVOLIN_CACHE_DIR", "XDG_CACHE_HOME", "LOCALAPPDATA", "HOME"}) unsetenv(name);
    setenv("TMPDIR", (temp / "tmp").c_str(), 1);
    fs::create_directories(temp / "tmp");
  }
  void TearDown() override { unsetenv("TMPDIR"); }

  // The name carries the effective user id, so users who share one temporary directory get
  // different fallbacks.
  std::string fallback() const { return temp / ("tmp/tavolin-" + std::to_string(::geteuid())); }
  void use_cache_dir() { setenv("TAVOLIN_CACHE_DIR", (temp / "cache").c_str(), 1); }
  // An empty name gives the "seen" directory itself, which is how tests change its mode or owner.
  std::string seen(const std::string& name) const { return temp / ("cache/tavolin/seen/" + name); }

  // Sets the file's times to `by` before now; a negative value puts them in the future. The time
  // is split into whole seconds and the remaining nanoseconds, as timespec requires.
  static void age_file(const std::string& path, std::chrono::seconds by) {
    const auto when = std::chrono::system_clock::now() - by;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TempDir temp;
};

TEST(HookRecordNames, SessionSuffixesAndHashedKeys) {
  // Only ASCII letters, digits and "-" survive in these samples: the slashes, dots, space,
  // underscore and both bytes of the accented letter are dropped, and at most 64 characters are
  // kept.
  EXPECT_EQ(clip_text("abc/../DEF 1"), "abcDEF1");
  EXPECT_EQ(clip_text(std::string(100, 'x')), std::string(64, 'x'));
  EXPECT_EQ(clip_text("a\xC3\xA9-b_c"), "a-bc");
  EXPECT_EQ(key_with_suffix("try-0123456789abcdef", "abc/../DEF 1"), "try-0123456789abcdef.abcDEF1");
  // When clipping leaves nothing of the session, no dot is added either, so the name equals the
  // one without a session.
  EXPECT_EQ(key_with_suffix("rec-x", "./ ?"), "rec-x");
  EXPECT_EQ(key_with_suffix("rec-x", std::nullopt), "rec-x");
  EXPECT_EQ(hashed_key("", std::nullopt), "before-af63bd4c8601b7df");
  // The literal values fix the hash, since a changed one would no longer find records already on
  // disk. The session is not hashed: it only adds the suffix, clipped here from "s 1" to "s1".
  EXPECT_EQ(hashed_key("abc", std::nullopt), "before-fc17bb83ee075471");
  EXPECT_EQ(hashed_key("abc", "s 1"), "before-fc17bb83ee075471.s1");
}

TEST_F(HookCache, TheFirstAbsoluteVariableIsTheCandidate) {
  setenv("XDG_CACHE_HOME", (temp / "xdg").c_str(), 1);
  setenv("LOCALAPPDATA", (temp / "local").c_str(), 1);
  EXPECT_EQ(resource::cache_dir(), temp / "xdg/tavolin");
  {
    ScopedEnv empty("TAVOLIN_CACHE_DIR", "");
    EXPECT_EQ(resource::cache_dir(), temp / "xdg/tavolin");
  }
  {
    // A relative path is passed over and not resolved, as the cache would otherwise move with the
    // working directory.
    ScopedEnv relative("TAVOLIN_CACHE_DIR", "relative/dir");
    EXPECT_EQ(resource::cache_dir(), temp / "xdg/tavolin");
  }
  use_cache_dir();
  EXPECT_EQ(resource::cache_dir(), temp / "cache/tavolin");
  struct stat st{};
  ASSERT_EQ(::stat((temp / "cache/tavolin").c_str(), &st), 0);
  // Neither the group nor others may have any permission on the directory.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(HookCache, AnUnusableVariableFallsBackToTheTemporaryDirectory) {
  temp.write("file", "not a directory");
  // The path lies below a regular file, so the directory cannot be created. XDG_CACHE_HOME would
  // work, but it is not tried: only the first absolute variable counts, and its failure leads
  // straight to the fallback.
  setenv("TAVOLIN_CACHE_DIR", (temp / "file/below").c_str(), 1);
  setenv("XDG_CACHE_HOME", (temp / "xdg").c_str(), 1);
  EXPECT_EQ(resource::cache_dir(), fallback());
}

TEST_F(HookCache, HomeCacheWhenNoVariableIsSet) {
  setenv("HOME", (temp / "home").c_str(), 1);
  EXPECT_EQ(resource::cache_dir(), temp / "home/.cache/tavolin");
  unsetenv("HOME");
  EXPECT_EQ(resource::cache_dir(), fallback());
}

// A directory someone else made where the fallback goes is refused: no
// cache, no records, no log.
TEST_F(HookCache, AForeignOrLinkedFallbackIsRefused) {
  fs::create_directories(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", fallback());
  EXPECT_FALSE(resource::cache_dir());
  // Without a cache both calls return quietly, and neither may write through the link.
  write_seen_record("id-x", "content");
  append_log_line("line\n");
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));

  fs::remove(fallback());
  fs::create_directory(fallback());
  ::chmod(fallback().c_str(), 0777);
  EXPECT_FALSE(resource::cache_dir());

  if (::geteuid() != 0) GTEST_SKIP() << "changing a directory's owner needs root";
  ::chmod(fallback().c_str(), 0700);
  // The mode is back to 0700 by now, so the owner is the only thing left to refuse.
  ASSERT_EQ(::chown(fallback().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(resource::cache_dir());
  write_seen_record("id-x", "content");
  append_log_line("line\n");
  EXPECT_TRUE(fs::is_empty(fallback()));
}

TEST_F(HookCache, RecordsAreWrittenReadAndAged) {
  use_cache_dir();
  EXPECT_FALSE(read_seen_record("id-a", 10));
  write_seen_record("id-a", "first line");
  EXPECT_EQ(read_seen_record("id-a", 10), "first line");
  EXPECT_TRUE(seen_record_is_fresh("id-a", 10));

  // At 86400 seconds the record is too old for the limit but not for the limit plus 5. This pins
  // the constant to about a day and leaves a few seconds for the test itself to run.
  age_file(seen("id-a"), std::chrono::seconds(86400));
  EXPECT_FALSE(read_seen_record("id-a", kSessionRecordMaxAge));
  EXPECT_TRUE(read_seen_record("id-a", kSessionRecordMaxAge + 5));
  // A time in the future is not fresh; otherwise a clock that was set back would keep a record
  // valid far too long.
  age_file(seen("id-a"), std::chrono::seconds(-3600));  // in the future
  EXPECT_FALSE(seen_record_is_fresh("id-a", kSessionRecordMaxAge));
  write_seen_record("id-a", "first line");  // rewriting renews it
  EXPECT_TRUE(seen_record_is_fresh("id-a", 1));

  std::ofstream(seen("id-bad"), std::ios::binary) << "\xFF\xFE";
  // Content that is not valid UTF-8 reads as empty text, not as a missing record.
  EXPECT_EQ(read_seen_record("id-bad", 10), "");
  remove_seen_record("id-a");
  remove_seen_record("id-missing");
  EXPECT_FALSE(read_seen_record("id-a", 10));

  write_seen_record("../escape", "x");
  EXPECT_FALSE(fs::exists(temp / "cache/tavolin/escape"));
  EXPECT_FALSE(seen_record_path("a/b"));
  // Only id-bad is left, which also shows that no temporary file stayed behind.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(temp / "cache/tavolin/seen"), {}).size(), 1u);
}

TEST_F(HookCache, AttemptCountersAndShownReports) {
  use_cache_dir();
  struct Case {
    const char* content;
    uint32_t attempts;
  };
  // A plus sign and surrounding white space are accepted, and other text counts as no attempts.
  // 4294967295 is the largest 32-bit value; one more gives 0 and neither wraps nor stops at the
  // maximum.
  const Case cases[] = {{"+2", 2},   {" 2\r\n", 2}, {"1", 1},         {"two", 0},
                        {"-1", 0},   {"", 0},       {"4294967295", 4294967295u}, {"4294967296", 0}};
  for (const Case& c : cases) {
    write_seen_record("try-x", c.content);
    EXPECT_EQ(read_attempts("try-x"), c.attempts) << c.content;
  }
  age_file(seen("try-x"), std::chrono::seconds(86400));
  EXPECT_EQ(read_attempts("try-x"), 0u);
  EXPECT_EQ(read_attempts("try-missing"), 0u);

  record_shown_report("id-p", "3 callers", true);
  // The flag is stored as a prefix of the text, and read_shown_report takes it off again.
  EXPECT_EQ(read_seen_record("id-p", 10), "partial:3 callers");
  std::optional<ShownReport> shown = read_shown_report("id-p", 10);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text, "3 callers");
  EXPECT_TRUE(shown->partial);
  record_shown_report("id-p", "", true);
  EXPECT_EQ(read_shown_report("id-p", 10)->text, "");
  EXPECT_TRUE(read_shown_report("id-p", 10)->partial);
  record_shown_report("id-p", "whole", false);
  EXPECT_FALSE(read_shown_report("id-p", 10)->partial);
}

// Records whose names differ only after their last dot, written at once by
// threads of one process, each end whole, and no temporary file is left.
TEST_F(HookCache, ConcurrentWritesNeverShareATemporaryFile) {
  use_cache_dir();
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // Even and odd threads share one name each, so four writers compete for every file, and each
    // fills it with a letter of its own. `t` is captured by value because the loop goes on
    // changing it.
    writers.emplace_back([t] {
      const std::string name = "id-0123456789abcdef.s" + std::to_string(t % 2);
      const std::string content(65536, static_cast<char>('a' + t));
      for (int round = 0; round < 50; ++round) write_seen_record(name, content);
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (const char* name : {"id-0123456789abcdef.s0", "id-0123456789abcdef.s1"}) {
    std::optional<std::string> content = read_seen_record(name, 60);
    ASSERT_TRUE(content) << name;
    ASSERT_EQ(content->size(), 65536u);
    // One letter throughout means the file came whole from a single write. Which thread wins is
    // left open.
    EXPECT_EQ(content->find_first_not_of(content->front()), std::string::npos) << name;
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(temp / "cache/tavolin/seen"), {}).size(), 2u);
}

TEST_F(HookCache, ConcurrentCallsAllFindTheConfiguredDirectory) {
  use_cache_dir();
  std::atomic<int> misses{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 16; ++t) {
    // Nothing has created the directory yet, so the threads also race to make it, and none may
    // take another's success for a failure. Capturing by reference works because all threads are
    // joined before the locals go away.
    callers.emplace_back([&] {
      for (int round = 0; round < 200; ++round)
        if (resource::cache_dir() != temp / "cache/tavolin") ++misses;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(misses.load(), 0);
  // The fallback was not even created in passing.
  EXPECT_FALSE(fs::exists(fallback()));
}

// Whoever can write into "seen", or can plant a link there, could plant
// records that silence reviews: such entries are never followed, only logged.
TEST_F(HookCache, ForeignEntriesBelowTheCacheAreNeverFollowed) {
  use_cache_dir();
  fs::create_directories(temp / "elsewhere");
  // Called for its effect: the directory must exist before a link can be placed in it.
  ASSERT_TRUE(resource::cache_dir());
  fs::create_directory_symlink(temp / "elsewhere", temp / "cache/tavolin/seen");
  write_seen_record("id-a", "content");
  EXPECT_FALSE(seen_record_is_fresh("id-a", 10));
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));

  fs::remove(temp / "cache/tavolin/seen");
  fs::create_directory(temp / "cache/tavolin/seen");
  std::ofstream(seen("id-planted")) << "shown";
  ::chmod(seen("").c_str(), 0777);
  // The file is an ordinary one, but others could write to its directory, so its content is not
  // believed.
  EXPECT_FALSE(read_seen_record("id-planted", 10));
  write_seen_record("id-b", "content");
  EXPECT_FALSE(fs::exists(seen("id-b")));

  ::chmod(seen("").c_str(), 0700);
  std::ofstream(temp / "elsewhere/target") << "planted";
  fs::create_symlink(temp / "elsewhere/target", seen("id-link"));
  EXPECT_FALSE(read_seen_record("id-link", 10));
  EXPECT_FALSE(seen_record_is_fresh("id-link", 10));
  // Writing must not replace the link or reach its target, and removing must not delete it; the
  // checks below look at both ends.
  write_seen_record("id-link", "ours");
  remove_seen_record("id-link");
  EXPECT_TRUE(fs::is_symlink(seen("id-link")));
  std::ifstream target(temp / "elsewhere/target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "planted");
  EXPECT_EQ(read_seen_record("id-planted", 10), "shown");  // the directory is ours again

  std::ifstream log(temp / "cache/tavolin/hook.log");
  const std::string logged(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(logged.find(" - - - - foreign 0ms " + seen("id-link") + "\n"), std::string::npos);
  // The newline belongs to the path here, so an entry below "seen" cannot satisfy the search for
  // the directory itself.
  EXPECT_NE(logged.find(" foreign 0ms " + temp / "cache/tavolin/seen\n"), std::string::npos);
}

// Runs `calls` on a thread of its own; when it is still blocked after a
// generous bound, a reader opened on each FIFO lets it go and the test fails.
void returns_without_waiting(const std::function<void()>& calls, const std::vector<std::string>& fifos) {
  std::future<void> done = std::async(std::launch::async, calls);
  // Calling get() also passes on an exception thrown by `calls`.
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "blocked on a FIFO";
  // A writer blocked in open() goes on once a reader appears, and O_NONBLOCK lets this side open
  // without waiting. Otherwise the get() below would hang the whole test run.
  for (const std::string& fifo : fifos) ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  done.get();
}

TEST_F(HookCache, FifosWhereTheLogItsLockOrARecordBelongAreForeignAndNeverWaitedOn) {
  use_cache_dir();
  ASSERT_TRUE(resource::cache_dir());
  const std::string log = temp / "cache/tavolin/hook.log";
  const std::string lock = log + ".lock";
  // This record is written only to have "seen" created, since mkfifo needs an existing parent.
  write_seen_record("id-made", "");
  // Opening a FIFO for writing normally blocks until someone reads from it, and here nobody does.
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(seen("id-fifo").c_str(), 0600), 0);
  returns_without_waiting(
      [&] {
        append_log_line("lost\n");
        write_seen_record("id-fifo", "ours");
        remove_seen_record("id-fifo");
        EXPECT_FALSE(read_seen_record("id-fifo", 10));
      },
      {log, seen("id-fifo")});
  EXPECT_EQ(fs::status(seen("id-fifo")).type(), fs::file_type::fifo);

  fs::remove(log);
  std::ofstream(log) << "old\n";
  // One byte past the limit, so the next append wants to move the log aside and needs the lock for
  // that. With a FIFO in the lock's place the move is skipped, but the line is still written.
  fs::resize_file(log, kLogRotateBytes + 1);
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  returns_without_waiting(
      [&] {
        write_seen_record("id-fifo", "ours");
        append_log_line("kept\n");
      },
      {lock});
  EXPECT_FALSE(fs::exists(log + ".1"));
  std::ifstream kept(log);
  const std::string logged(std::istreambuf_iterator<char>(kept), {});
  EXPECT_NE(logged.find(" - - - - foreign 0ms " + seen("id-fifo") + "\n"), std::string::npos);
  // The file is mostly the padding from resizing, so the failure message prints only its tail.
  EXPECT_TRUE(logged.ends_with(" - - - - foreign 0ms " + lock + "\nkept\n")) << logged.substr(kLogRotateBytes);
}

TEST_F(HookCache, ASeenDirectoryOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a directory's owner needs root";
  use_cache_dir();
  ASSERT_TRUE(resource::cache_dir());
  fs::create_directory(temp / "cache/tavolin/seen");
  std::ofstream(seen("id-planted")) << "shown";
  // The planted file keeps its owner, so it is the directory's owner that must lead to the
  // refusal.
  ASSERT_EQ(::chown(seen("").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(read_seen_record("id-planted", 10));
  write_seen_record("id-b", "content");
  EXPECT_FALSE(fs::exists(seen("id-b")));
}

TEST(HookLog, LineFormat) {
  HookLogLine line;
  // Empty fields are written as "-", which keeps the number of columns constant. The flag selects
  // the event name: false gives PreToolUse, true PostToolUse.
  EXPECT_EQ(format_log_line(line, false, "no-trigger", 12, std::chrono::system_clock::time_point{}),
            "0 - PreToolUse - - no-trigger 12ms -\n");
  line.session = "abc/../DEF 1";
  line.trigger = "commit";
  line.range = "HEAD";
  // A line break in a path would split the entry in two, so it becomes "?". The invalid byte
  // becomes U+FFFD, written as EF BF BD.
  line.detail = "/r/a\nb\r\xFF";
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  EXPECT_EQ(format_log_line(line, true, "shown", 0, at),
            "1700000000 abcDEF1 PostToolUse commit HEAD shown 0ms /r/a?b?\xEF\xBF\xBD\n");
  const auto before_1970 = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  // Times before 1970 are written as 0, never as a negative number.
  EXPECT_EQ(format_log_line(line, true, "x", 1, before_1970).substr(0, 2), "0 ");
  EXPECT_EQ(format_foreign_line("/c/seen/a\nb", at), "1700000000 - - - - foreign 0ms /c/seen/a?b\n");
}

TEST_F(HookCache, TheLogMovesAsidePastFourMebibytes) {
  use_cache_dir();
  const std::string log = temp / "cache/tavolin/hook.log";
  append_log_line("one\n");
  append_log_line("two\n");
  std::ifstream first(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "one\ntwo\n");

  // The size is compared before the append, and a log exactly at the limit stays. "kept\n" takes
  // it 5 bytes past, so the next call moves it to ".1", and the 6 bytes of "fresh\n" start a new
  // file.
  fs::resize_file(log, kLogRotateBytes);
  append_log_line("kept\n");
  EXPECT_FALSE(fs::exists(log + ".1"));
  EXPECT_EQ(fs::file_size(log), kLogRotateBytes + 5);

  append_log_line("fresh\n");
  EXPECT_EQ(fs::file_size(log + ".1"), kLogRotateBytes + 5);
  EXPECT_EQ(fs::file_size(log), 6u);
}

}  // namespace
}  // namespace tavolin::hook
