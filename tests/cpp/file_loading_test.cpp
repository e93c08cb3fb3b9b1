// File loading for the parse stage (size caps, binary files, the root,
// revisions before the working tree, decoding) and source::read_text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fragmentation/file_loading.hpp"
#include "git/watched_command.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "source/content_cache.hpp"
#include "source/read_text.hpp"

namespace tavolin::fragmentation {
namespace {

using testing::GitRepo;
using testing::TempDir;
using Kind = LoadOutcome::Kind;

// With the defaults there are no revisions and no shared git command, so a plain call reads the
// working tree.
LoadOutcome load(const std::string& path, const std::string& root, bool must_parse = false,
                 const std::vector<std::string>& revisions = {}, git::WatchedCommand* reader = nullptr) {
  return load_file(path, root, revisions, reader, must_parse);
}

TEST(DecodeText, ByteOrderMarkLineEndsAndInvalidBytes) {
  struct Case {
    std::string bytes, text;
    bool lossy;
  };
  // The first literal is split because "a" is a hex digit and would otherwise be taken into the
  // escape before it. Invalid input becomes U+FFFD and marks the text lossy; the two bytes of a
  // cut-off mark give one replacement character, not two. In "a\rb\r\r\n" just the last CR pairs
  // with the LF and goes.
  const Case cases[] = {
      {"\xEF\xBB\xBF" "a\r\nb", "a\nb", false},
      {"caf\xE9\r\n", "caf\xEF\xBF\xBD\n", true},
      {"a\rb\r\r\n", "a\rb\r\n", false},  // a lone CR stays
      {"\xEF\xBB", "\xEF\xBF\xBD", true},  // half a byte-order mark is no mark
      {"", "", false},
  };
  for (const Case& c : cases) {
    DecodedText decoded = decode_text(c.bytes);
    EXPECT_EQ(decoded.text, c.text) << c.bytes;
    EXPECT_EQ(decoded.lossy, c.lossy) << c.bytes;
  }
}

TEST(LooksBinary, OnlyTheFirst8192BytesAreSearched) {
  std::string text(9000, 'x');
  EXPECT_FALSE(looks_binary(text));
  // Index 8191 is the last byte searched and 8192 the first one ignored, so moving the NUL by one
  // place flips the answer.
  text[8191] = '\0';
  EXPECT_TRUE(looks_binary(text));
  text[8191] = 'x';
  text[8192] = '\0';
  EXPECT_FALSE(looks_binary(text));
  // The explicit length is needed: built from the bare literal, the string would end at the NUL
  // and be empty.
  EXPECT_TRUE(looks_binary(std::string("\0", 1)));
}

TEST(LoadFile, WorkingTreeOutcomes) {
  TempDir root;
  std::string nul_8191(9000, 'x'), nul_8192(9000, 'x');
  nul_8191[8191] = '\0';
  nul_8192[8192] = '\0';
  root.write("logo.PNG", "plain text");  // text, but the extension is never opened
  root.write("Makefile", "all:\n");
  root.write(".env", "A=1\n");
  root.write(".png", "dot first\n");
  root.write("archive.TAR", "text");
  root.write("nul8191.txt", nul_8191);
  root.write("nul8192.txt", nul_8192);
  root.write("exact.txt", std::string(100000, 'a'));
  root.write("over.txt", std::string(100001, 'a'));
  root.write("dir/inner.txt", "x");
  // A second temporary directory, reached below by absolute path, by a symlink inside the root and
  // by "..". The ".." case climbs from "dir" to the root's parent and down again, so it relies on
  // both directories having the same parent.
  TempDir outside;
  outside.write("secret.txt", "outside\n");
  ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (root / "link.txt").c_str()), 0);

  struct Case {
    std::string path;
    bool must_parse;
    Kind kind;
  };
  // The cap is inclusive: 100000 bytes load and 100001 are too large, unless must_parse lifts the
  // cap. Names that merely start with a dot, such as ".png", have no extension and are opened.
  // Whatever is missing, a directory or outside the root is skipped rather than reported as an
  // error.
  const Case cases[] = {
      {"logo.PNG", false, Kind::Skipped},
      {"archive.TAR", false, Kind::Skipped},
      {"Makefile", false, Kind::Text},
      {".env", false, Kind::Text},
      {".png", false, Kind::Text},
      {"nul8191.txt", false, Kind::Skipped},
      {"nul8192.txt", false, Kind::Text},
      {"exact.txt", false, Kind::Text},
      {"over.txt", false, Kind::TooLarge},
      {"over.txt", true, Kind::Text},
      {"missing.txt", false, Kind::Skipped},
      {"dir", false, Kind::Skipped},
      {"link.txt", false, Kind::Skipped},
      {"dir/../../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt", false, Kind::Skipped},
      {outside / "secret.txt", false, Kind::Skipped},
      {root / "Makefile", false, Kind::Text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.path, root.path(), c.must_parse).kind, c.kind) << c.path << " must_parse=" << c.must_parse;
  }
  // The table compares kinds alone, so this checks that the text itself arrives.
  EXPECT_EQ(load("Makefile", root.path()).decoded.text, "all:\n");
}

TEST(LoadFile, ThePathMustLieBelowTheRootComponentByComponent) {
  GitRepo repo;
  repo.write("a.txt", "in the repository\n");
  const std::string head = repo.commit("one");
  // A plain string prefix test would accept this directory, as its path begins with the whole root
  // path.
  const std::string sibling = repo.path() + "-other";  // shares the root's text as a prefix
  std::filesystem::create_directories(sibling);
  std::ofstream(sibling + "/a.txt") << "beside the repository\n";
  EXPECT_EQ(load(sibling + "/a.txt", repo.path()).kind, Kind::Skipped);
  // Giving a revision does not relax the rule, even though a file named a.txt is committed there.
  EXPECT_EQ(load(sibling + "/a.txt", repo.path(), false, {head}).kind, Kind::Skipped);
  // A path that does not exist is not canonicalised: its ".." stays in the text.
  EXPECT_EQ(load(repo / "gone/../../x.txt", repo.path(), false, {head}).kind, Kind::Skipped);
  // The directory lies beside the repository, not in it, so the test removes it itself.
  std::filesystem::remove_all(sibling);
}

// Two commits and an edited working tree, with texts chosen so that the result tells where it was
// read. both.txt differs in all three places, only_b.txt is absent from A, and big.txt, one byte
// over the cap, exists in A alone.
class RevisionLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("big.txt", std::string(100001, 'b'));
    repo.write("both.txt", "in A\n");
    a = repo.commit("A");
    // git rm deletes the file from the index and from disk, so after the second commit big.txt can
    // be reached through A only.
    repo.git("rm -q big.txt");
    repo.write("only_b.txt", "in B\n");
    repo.write("both.txt", "in B\n");
    b = repo.commit("B");
    // These edits come after the last commit and stay uncommitted, which keeps the disk different
    // from B.
    repo.write("only_b.txt", "working tree\n");
    repo.write("both.txt", "working tree\n");
  }

  GitRepo repo;
  std::string a, b;
};

TEST_F(RevisionLoads, RevisionsInOrderBeforeTheWorkingTree) {
  // The results must be the same with and without a shared git command.
  for (bool batch : {false, true}) {
    git::WatchedCommand command(repo.path());
    git::WatchedCommand* reader = batch ? &command : nullptr;
    // The first revision that has the file wins, so A hides both B and the disk.
    EXPECT_EQ(load("both.txt", repo.path(), false, {a, b}, reader).decoded.text, "in A\n");
    EXPECT_EQ(load("only_b.txt", repo.path(), false, {a, b}, reader).decoded.text, "in B\n");
    // Being too large in A ends the search: going on to B and the disk, which lack the file, would
    // have given Skipped.
    EXPECT_EQ(load(repo / "big.txt", repo.path(), false, {a, b}, reader).kind, Kind::TooLarge);
    EXPECT_EQ(load("big.txt", repo.path(), true, {a, b}, reader).kind, Kind::Text);
    // A lacks this file and no other revision is given, so the load falls back to the disk.
    EXPECT_EQ(load("only_b.txt", repo.path(), false, {a}, reader).decoded.text, "working tree\n");
  }
}

// The texts a request already read of its first revision stand in for that
// revision's blobs, under the same cap; what they lack is read as before.
TEST_F(RevisionLoads, KeptTextsStandInForTheFirstRevision) {
  // The cache is keyed by absolute path, and the temporary directory may be reached through a
  // symlink, so the keys are built from the resolved root.
  const std::string root = std::filesystem::canonical(repo.path()).string();
  const std::string big(100001, 'k');
  // Both kept texts differ from what A holds, so a read that bypassed the cache would be noticed.
  const source::ContentCache kept({{root + "/both.txt", "kept\n"}, {root + "/big.txt", big}});
  git::WatchedCommand command(repo.path());
  auto load_kept = [&](const std::string& path, bool must_parse) {
    return load_file(path, repo.path(), {a, b}, &command, must_parse, &kept);
  };
  EXPECT_EQ(load_kept("both.txt", false).decoded.text, "kept\n");
  // The cache has no entry for this path and A has no such file, so the search goes on to B.
  EXPECT_EQ(load_kept("only_b.txt", false).decoded.text, "in B\n");
  EXPECT_EQ(load_kept("big.txt", false).kind, Kind::TooLarge);
  EXPECT_EQ(load_kept("big.txt", true).decoded.text, big);
}

TEST_F(RevisionLoads, WithASourceReaderTheWorkingTreeIsNeverRead) {
  // The override lasts as long as the scope object, so it covers the loads below.
  auto reader = std::make_shared<source::SourceReader>(repo.path(), a);
  source::ReaderOverrideScope scope(reader);
  // The file is on disk, and without the override this same call returns its working-tree text.
  EXPECT_EQ(load("only_b.txt", repo.path(), false, {a}).kind, Kind::Skipped);
  EXPECT_EQ(load("big.txt", repo.path(), false, {a}).kind, Kind::TooLarge);
  EXPECT_EQ(load("both.txt", repo.path(), false, {a}).decoded.text, "in A\n");
}

TEST_F(RevisionLoads, ATimedOutRevisionReadStopsWithDeadline) {
  // The fixture has made its commits with the real git by now. exec turns the started process
  // itself into the sleep, so ending that process ends the wait.
  testing::FakeGit fake("exec sleep 30");
  testing::PathOverride path(fake.path(), true);
  resource::RequestTimeoutScope timeout(1);
  LoadOutcome outcome = load("both.txt", repo.path(), false, {a});
  // A timeout must not look like a missing file: both.txt is on disk too, and falling back to it
  // would return text that is not from the revision asked for.
  EXPECT_EQ(outcome.kind, Kind::Stopped);
  EXPECT_EQ(outcome.reason, resource::LimitReason::Deadline);
}

TEST_F(RevisionLoads, ReadTextTakesTheRevisionBlob) {
  EXPECT_EQ(source::read_text(repo.path(), repo / "both.txt"), "working tree\n");  // no request: disk
  auto reader = std::make_shared<source::SourceReader>(repo.path(), a);
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  // The reader travels with the budget, and read_text finds it once the scope below makes that
  // budget current.
  budget->set_blob_reader(reader);
  resource::BudgetScope scope(budget);
  EXPECT_EQ(source::read_text(repo.path(), repo / "both.txt"), "in A\n");
  // The file is on disk but not in A, so nothing is returned rather than text from another state
  // of the repository.
  EXPECT_EQ(source::read_text(repo.path(), repo / "only_b.txt"), std::nullopt);
  // A path outside the repository gives nothing while a revision is being read.
  EXPECT_EQ(source::read_text(repo.path(), "/etc/hostname"), std::nullopt);
}

TEST(ReadText, InvalidUtf8GivesNothing) {
  TempDir dir;
  dir.write("latin1.py", "x = 'caf\xE9'\n");
  // Reading is strict where loading is lenient: the single byte 0xE9 is not valid UTF-8, so the
  // whole text is refused instead of being repaired.
  EXPECT_EQ(source::read_text(dir.path(), dir / "latin1.py"), std::nullopt);
  EXPECT_TRUE(load("latin1.py", dir.path()).decoded.lossy);  // while loading for parsing decodes it
}

TEST(PropagateReaderJob, ThePoolThreadReadsThroughTheCallersReaderAndGetsItsOwnBack) {
  GitRepo repo;
  repo.write("f.txt", "committed\n");
  const std::string head = repo.commit("one");
  // The disk now differs from the commit, so "committed" below shows that the text came from a
  // revision.
  repo.write("f.txt", "edited\n");
  auto reader = std::make_shared<source::SourceReader>(repo.path(), head);
  auto own = std::make_shared<source::SourceReader>(repo.path(), "HEAD");
  std::thread worker([&] {
    // The worker starts with a reader of its own. The job swaps in the caller's for its duration
    // and must put this one back, or later work on the same pool thread would read through the
    // wrong reader.
    source::ReaderOverrideScope worker_setting(own);
    auto text = source::propagate_reader_job(reader, [&] { return source::read_text(repo.path(), repo / "f.txt"); });
    EXPECT_EQ(text, "committed\n");
    EXPECT_EQ(source::current_reader(), own);
  });
  // The lambda captures locals by reference, so the thread has to finish before they go out of
  // scope.
  worker.join();
  // The setting belongs to a thread: what the worker installed does not show here.
  EXPECT_EQ(source::current_reader(), nullptr);
}

}  // namespace
}  // namespace tavolin::fragmentation
