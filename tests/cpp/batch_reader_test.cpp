/*
 * Exercises reading blobs of a git revision through a child process that a WatchedCommand keeps in
 * `worker` between reads. The fixture commits one repository for the whole suite, so its tests may
 * only read it, while each makes its own handles and so its own workers. Comparing process ids
 * tells a reused worker from a restarted one. The later tests take the same reads through a
 * request's budget, where long lists and revision listings are shared, and compare them with plain
 * single reads.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "git/batch_reader.hpp"
#include "git/queries.hpp"
#include "git/watched_command.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"

namespace tavolin::git {
namespace {

using namespace std::chrono_literals;
using testing::GitRepo;

// One revision with ordinary, empty, nested, oversized and oddly named blobs,
// a symbolic link, an executable and a submodule entry.
class BatchRepo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    repo = new GitRepo();
    repo->write("a.txt", "alpha\n");
    repo->write("empty.txt", "");
    repo->write("dir/x", "in dir");
    // The two files sit on either side of the limit: 16000000 bytes are still read, and one byte
    // more is refused.
    repo->write("exact.bin", std::string(MAX_BATCH_BLOB_BYTES, 'e'));
    repo->write("big.bin", std::string(MAX_BATCH_BLOB_BYTES + 1, 'b'));
    repo->write("line\nbreak.txt", "newline name");
    repo->write("run.sh", "#!/bin/sh\n", true);
    std::filesystem::create_symlink("a.txt", *repo / "link");
    repo->git("add -A");
    // Mode 160000 records a submodule entry in the index without any such repository or commit
    // existing. It has to follow `add -A`, which would stage the removal of an entry that is
    // absent from the work tree.
    repo->git("update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,sub");
    repo->git("commit -q -m fixture");
    rev = new std::string(repo->head());
  }
  static void TearDownTestSuite() {
    delete repo;
    delete rev;
  }

  static GitRepo* repo;
  static std::string* rev;
};
GitRepo* BatchRepo::repo = nullptr;
std::string* BatchRepo::rev = nullptr;

// One handle goes through hits and several kinds of failure, and the process id at the end must
// equal the first one: a failed lookup is an answer, not a reason to drop the worker.
TEST_F(BatchRepo, ReadsKeepOneWorker) {
  git::WatchedCommand handle(repo->path());
  EXPECT_EQ(read_blobs_batch(handle, *rev, "a.txt").value(), "alpha\n");
  // Nothing started the worker explicitly; the first read did.
  ASSERT_TRUE(handle.worker);
  const pid_t worker_pid = handle.worker->child.pid();

  auto missing = read_blobs_batch(handle, *rev, "missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "Path not found: " + *rev + ":missing.txt");
  // The name exists but is a tree, and it gets the same error as a name that does not exist.
  EXPECT_EQ(read_blobs_batch(handle, *rev, "dir").error(), GitError::missing_object(*rev + ":dir"));
  EXPECT_EQ(read_blobs_batch(handle, "nosuchrev", "a.txt").error(), GitError::missing_object("nosuchrev:a.txt"));
  EXPECT_EQ(read_blobs_batch(handle, *rev, "empty.txt").value(), "");
  // A backslash in the asked path is taken as a separator, so this reads dir/x.
  EXPECT_EQ(read_blobs_batch(handle, *rev, "dir\\x").value(), "in dir");
  EXPECT_EQ(read_blobs_batch(handle, *rev, "exact.bin").value().size(), MAX_BATCH_BLOB_BYTES);
  auto big = read_blobs_batch(handle, *rev, "big.bin");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().display(), "cat-file: blob too large (16000001 bytes): " + *rev + ":big.bin");
  // Reading a small blob right after the refused one shows that the worker's output is still in
  // step, with no bytes of big.bin left to be taken for this answer.
  EXPECT_EQ(read_blobs_batch(handle, *rev, "a.txt").value(), "alpha\n");
  ASSERT_TRUE(handle.worker);
  EXPECT_EQ(handle.worker->child.pid(), worker_pid);

  git::wait_child(handle);
  EXPECT_FALSE(handle.worker);
  // Signal 0 delivers nothing and only probes for the process. A zombie would still be found, so a
  // failure here means the child was reaped as well as ended.
  EXPECT_NE(::kill(worker_pid, 0), 0);
  EXPECT_EQ(read_blobs_batch(handle, *rev, "a.txt").value(), "alpha\n");  // a new worker
}

TEST_F(BatchRepo, AReaderStartedAheadIsTheOneTheReadsTake) {
  git::WatchedCommand handle(repo->path());
  start_reader_ahead(handle);
  ASSERT_TRUE(handle.worker);
  const pid_t worker_pid = handle.worker->child.pid();
  start_reader_ahead(handle);  // a running reader is kept
  EXPECT_EQ(handle.worker->child.pid(), worker_pid);
  EXPECT_EQ(read_blobs_batch(handle, *rev, "a.txt").value(), "alpha\n");
  ASSERT_TRUE(handle.worker);
  EXPECT_EQ(handle.worker->child.pid(), worker_pid);
  git::wait_child(handle);

  // A cancelled request starts no reader.
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(60);
  budget->cancel_flag()->store(true);
  // The budget is made current before the handle is built and the reader asked for, so both happen
  // within the cancelled request.
  resource::BudgetScope scope(budget);
  git::WatchedCommand cancelled(repo->path());
  start_reader_ahead(cancelled);
  EXPECT_FALSE(cancelled.worker);
}

// Requests are sent one per line, so a newline in a path would split it into two requests, and
// such a path takes another route. A revision starting with a dash could pass for an option and is
// refused before any process starts.
TEST_F(BatchRepo, RequestsTheProtocolCannotCarry) {
  git::WatchedCommand handle(repo->path());
  EXPECT_EQ(read_blobs_batch(handle, *rev, "line\nbreak.txt").value(), "newline name");
  EXPECT_FALSE(handle.worker);  // answered by git show
  EXPECT_EQ(read_blobs_batch(handle, "-x", "a.txt").error(), GitError::invalid_range("-x"));
  EXPECT_FALSE(handle.worker);
}

TEST_F(BatchRepo, AKilledWorkerFallsBackThenRestarts) {
  git::WatchedCommand handle(repo->path());
  ASSERT_TRUE(read_blobs_batch(handle, *rev, "a.txt").ok());
  const pid_t first = handle.worker->child.pid();
  ::kill(first, SIGKILL);
  // Gives the signal time to take effect, so that the next read meets a dead worker and does not
  // race with its end.
  std::this_thread::sleep_for(50ms);
  // This read still gets its answer, but leaves the handle without a worker; the read after it is
  // the one that starts a new process.
  EXPECT_EQ(read_blobs_batch(handle, *rev, "dir/x").value(), "in dir");
  EXPECT_FALSE(handle.worker);
  EXPECT_EQ(read_blobs_batch(handle, *rev, "a.txt").value(), "alpha\n");
  ASSERT_TRUE(handle.worker);
  EXPECT_NE(handle.worker->child.pid(), first);
}

// The flag is set between two reads, with no answer outstanding, so the worker survives. Compare a
// timeout in the middle of a wait, which discards it.
TEST_F(BatchRepo, CancelledBeforeTheReadKeepsTheWorker) {
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  git::WatchedCommand handle(repo->path());
  ASSERT_TRUE(read_blobs_batch(handle, *rev, "a.txt").ok());
  budget->cancel_flag()->store(true);
  EXPECT_EQ(read_blobs_batch(handle, *rev, "a.txt").error(), GitError::cancelled());
  EXPECT_TRUE(handle.worker);
}

TEST(BatchReader, TimeoutWhileWaitingDiscardsTheWorker) {
  testing::TempDir root;
  testing::FakeGit fake("exec sleep 30");
  testing::PathOverride path(fake.path(), true);
  resource::RequestTimeoutScope timeout(1);
  git::WatchedCommand handle(root.path());
  auto read = read_blobs_batch(handle, "HEAD", "a.txt");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(), "timeout after 1s");
  EXPECT_FALSE(handle.worker);
}

TEST(ChildDeadline, CapturedValuesServeThreadsWithoutABudget) {
  auto budget = resource::RunBudget::create(resource::ResourceLimits::from_env(300), 5);
  std::optional<git::WatchedCommand> captured;
  {
    // The scope closes before child_deadline is called, so the flag and deadline can only come
    // from what the handle stored when it was constructed.
    resource::BudgetScope scope(budget);
    captured.emplace("/repo");
  }
  git::WatchedCommand bare("/repo");
  resource::RequestTimeoutScope timeout(60);
  git::ChildDeadline from_capture = git::child_deadline(*captured);
  EXPECT_EQ(from_capture.cancel, budget->cancel_flag());
  EXPECT_EQ(from_capture.deadline, budget->hard_deadline());  // earlier than now + 60 s
  git::ChildDeadline none = git::child_deadline(bare);
  // Built outside any budget, this handle has no flag to watch and takes its deadline from the 60
  // second request timeout alone.
  EXPECT_FALSE(none.cancel);
  EXPECT_TRUE(none.deadline);
  // Added to the clock without saturation, this many seconds would overflow and could give a
  // deadline in the past.
  resource::RequestTimeoutScope huge(UINT64_MAX);
  EXPECT_FALSE(git::child_deadline(bare).deadline);  // saturates to no limit
}

// A long list read within a request (its blobs asked for by id), and a read
// of one path once the request holds the table, answer each path as a read
// of that path alone outside a request: links, trees, submodules, missing
// paths, other spellings and oversized blobs included.
TEST_F(BatchRepo, ALongListWithinARequestAnswersPathByPath) {
  // These 11 names are repeated in whole rounds until there are at least 100 paths, which gives
  // 110. Each name is therefore asked for ten times, and repeats must be answered like first
  // requests.
  const std::vector<std::string> names = {"a.txt", "dir/x", "dir\\x", "./a.txt", "empty.txt", "link", "run.sh",
                                          "dir", "sub", "missing.txt", "big.bin"};
  std::vector<std::string> paths;
  while (paths.size() < 100) paths.insert(paths.end(), names.begin(), names.end());
  git::WatchedCommand alone(repo->path());
  std::vector<Result<std::string, GitError>> expected;
  // These reads run before any budget scope is opened and on a handle of their own, so they cannot
  // profit from a request's table.
  for (const std::string& path : paths) expected.push_back(read_blobs_batch(alone, *rev, path));
  const auto expect_as_alone = [&](size_t i, const Result<std::string, GitError>& read) {
    // A failed ASSERT leaves only this lambda. That protects the value() and error() calls below
    // from a result of the wrong kind, while the caller goes on to the next path.
    ASSERT_EQ(read.ok(), expected[i].ok()) << paths[i];
    if (read.ok()) EXPECT_EQ(read.value(), expected[i].value()) << paths[i];
    else EXPECT_EQ(read.error(), expected[i].error()) << paths[i];
  };
  // The same answers whether the request built its table of blob ids ahead,
  // the list builds it, or short reads find it built.
  const struct {
    const char* name;
    bool prepared;
    bool one_at_a_time;
  } ways[] = {{"table built by the list", false, false},
              {"table prepared ahead", true, false},
              {"one path at a time with the table", true, true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto budget = resource::RunBudget::from_timeout(300);
    resource::BudgetScope scope(budget);
    // Runs inside the scope because the table belongs to the current request; outside it there
    // would be no request to hold it.
    if (way.prepared) prepare_blob_ids(repo->path(), *rev);
    git::WatchedCommand handle(repo->path());
    if (way.one_at_a_time) {
      // The first round of `paths` is `names` itself, so index i fits both `paths` and `expected`.
      for (size_t i = 0; i < names.size(); ++i) expect_as_alone(i, read_blobs_batch(handle, *rev, paths[i]));
      continue;
    }
    BatchPipeline pipeline(handle, *rev, paths);
    // next() gives answers in the order of the list, so call i belongs to paths[i], failures
    // included.
    for (size_t i = 0; i < paths.size(); ++i) expect_as_alone(i, pipeline.next());
  }
}

TEST_F(BatchRepo, LsTreeSizesKeepsPlainAndExecutableBlobs) {
  source::SourceReader reader(repo->path(), *rev);
  auto listed = ls_tree_sizes(&reader, {"run.sh", "link", "sub", "a.txt"});
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_TRUE(listed->has_value());
  ASSERT_EQ((*listed)->size(), 2u);
  // The result is ordered by path and not by request: run.sh was asked for first but comes second.
  EXPECT_EQ((**listed)[0].path, *repo / "a.txt");
  EXPECT_EQ((**listed)[0].size, 6u);
  EXPECT_EQ((**listed)[0].oid, testing::trimmed(repo->git("rev-parse HEAD:a.txt")));
  EXPECT_EQ((**listed)[1].path, *repo / "run.sh");
  // An empty list asks for the whole revision, not for nothing.
  auto whole = ls_tree_sizes(&reader, {});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ((*whole)->size(), 7u);  // every blob but the link and the submodule
  // Without a reader the call succeeds and holds no listing, which callers must tell apart from
  // both an error and an empty listing.
  EXPECT_FALSE(ls_tree_sizes(nullptr, {}).value().has_value());
}

// One request parses the whole listing once: later asks share it, and a
// copy of it is what ls_tree_sizes gives.
TEST_F(BatchRepo, TheRevisionListingIsSharedWithinARequest) {
  source::SourceReader reader(repo->path(), *rev);
  const resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  const resource::BudgetScope scope(budget);
  auto first = revision_listing(&reader);
  ASSERT_TRUE(first.ok()) << first.error().display();
  ASSERT_NE(first.value(), nullptr);
  // This compares pointers, not contents: a second parse with equal rows would fail here.
  EXPECT_EQ(revision_listing(&reader).value(), first.value());
  auto whole = ls_tree_sizes(&reader, {});
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ((*whole)->size(), first.value()->size());
  for (size_t i = 0; i < first.value()->size(); ++i) {
    EXPECT_EQ((**whole)[i].path, (*first.value())[i].path);
    EXPECT_EQ((**whole)[i].oid, (*first.value())[i].oid);
    EXPECT_EQ((**whole)[i].size, (*first.value())[i].size);
  }
  EXPECT_EQ(revision_listing(nullptr).value(), nullptr);
}

}  // namespace
}  // namespace tavolin::git
