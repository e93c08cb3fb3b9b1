/*
 * Exercises reading source text from a git revision and from disk, one path at a time and in
 * batches. A read yields text or nullopt, and some failures also leave a reason in the run budget
 * linked to the reader, so the tests check both. The batch tests hand paths in order to a sink and
 * require the same results as single reads, including when the sink stops early, the run is
 * cancelled or git stalls. Other tests change the working tree after the commit to show that a
 * copy taken from disk still has to equal the revision's text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <map>

#include "git/batch_reader.hpp"
#include "git/queries.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "source/read_text.hpp"
#include "source/source_reader.hpp"
#include "source/source_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::source {
namespace {

using testing::GitRepo;
using testing::TempDir;
using Reasons = std::set<resource::LimitReason>;

// The commit holds a small file and one a single byte over the batch limit. worktree-only.rs is
// written after the commit, so it exists on disk but not in the revision, and a read that returns
// "new" must have come from disk.
class RevisionReads : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/a.rs", "fn a() {}\n");
    repo.write("big.bin", std::string(git::MAX_BATCH_BLOB_BYTES + 1, 'b'));
    rev = repo.commit("one");
    repo.write("worktree-only.rs", "new");
    reader = std::make_shared<SourceReader>(repo.path(), rev);
    // This call also links the reader back to the budget. That is why reads in these tests can
    // record reasons although most of them open no BudgetScope.
    budget->set_blob_reader(reader);
  }

  GitRepo repo;
  std::string rev;
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  ReaderHandle reader;
};

// A path missing from the revision, one outside the repository and one that climbs out with ".."
// give nullopt silently. The reasons are checked before the oversized read, so that read alone
// accounts for FileTooLarge.
TEST_F(RevisionReads, OutcomesAndTheirReasons) {
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "src/a.rs"), "fn a() {}\n");
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "worktree-only.rs"), std::nullopt);
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), "/etc/passwd"), std::nullopt);
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo.path() + "/../x"), std::nullopt);
  EXPECT_TRUE(budget->reasons().empty());
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "big.bin"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::FileTooLarge});
}

TEST_F(RevisionReads, ATimedOutReadRecordsDeadlineInTheLinkedBudget) {
  testing::FakeGit fake("exec sleep 30");
  testing::PathOverride path(fake.path(), true);
  resource::RequestTimeoutScope timeout(1);
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "src/a.rs"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::Deadline});
}

// The reader's link does not own the budget: once the fixture drops its handle, the link yields
// null. A second budget may hold the same reader without taking over the link, so a later failure
// is recorded in neither.
TEST_F(RevisionReads, TheFirstBudgetStaysLinkedAndIsNotKeptAlive) {
  resource::BudgetHandle second = resource::RunBudget::from_timeout(300);
  second->set_blob_reader(reader);
  EXPECT_EQ(reader->budget_link.budget(), budget);
  EXPECT_EQ(second->blob_reader(), reader);
  budget.reset();
  EXPECT_EQ(reader->budget_link.budget(), nullptr);
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "big.bin"), std::nullopt);  // nowhere to record
  EXPECT_TRUE(second->reasons().empty());
}

// Without a scope there is no current reader. A BudgetScope supplies the budget's reader, and an
// override placed inside it wins until its block ends.
TEST_F(RevisionReads, CurrentReaderPrefersTheOverride) {
  EXPECT_EQ(source::current_reader(), nullptr);
  resource::BudgetScope scope(budget);
  EXPECT_EQ(source::current_reader(), reader);
  auto other = std::make_shared<SourceReader>(repo.path(), "HEAD");
  {
    ReaderOverrideScope override_scope(other);
    EXPECT_EQ(source::current_reader(), other);
  }
  EXPECT_EQ(source::current_reader(), reader);
}

// Unset, a reader, no reader: the last reads from disk although the current
// request has a reader, and each scope puts back the state it found.
TEST_F(RevisionReads, TheOverrideHasThreeStates) {
  resource::BudgetScope scope(budget);
  auto other = std::make_shared<SourceReader>(repo.path(), rev);
  // Baseline for what follows: the budget's reader is current, and the revision lacks this file.
  EXPECT_EQ(source::read_text(repo.path(), repo / "worktree-only.rs"), std::nullopt);
  {
    // An override holding null is not the same as no override. It hides the budget's reader, so
    // the same read now finds the file on disk.
    ReaderOverrideScope none(nullptr);
    EXPECT_EQ(source::current_reader(), nullptr);
    EXPECT_EQ(source::read_text(repo.path(), repo / "worktree-only.rs"), "new");
    {
      ReaderOverrideScope set(other);
      EXPECT_EQ(source::current_reader(), other);
    }
    EXPECT_EQ(source::current_reader(), nullptr);
    // The job sees the reader it was given even under the null override, and the next line checks
    // that the null override is back afterwards.
    EXPECT_EQ(source::propagate_reader_job(reader, [] { return source::current_reader(); }), reader);
    EXPECT_EQ(source::current_reader(), nullptr);
  }
  EXPECT_EQ(source::current_reader(), reader);
  auto from_disk = [&] { return source::read_text(repo.path(), repo / "worktree-only.rs"); };
  // A null reader passed to the job also means disk, although the budget's reader is current
  // around the call.
  EXPECT_EQ(source::propagate_reader_job(nullptr, from_disk), "new");
}

// Many blobs (enough for several written-ahead batches), one over the size
// limit, one not valid UTF-8, one name the request line cannot carry, a path
// the revision lacks and one outside the repository, in one reading order.
class ManyRevisionReads : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share one repository and path list and must leave both
  // unchanged.
  static void SetUpTestSuite() {
    repo = new GitRepo();
    paths = new std::vector<std::string>();
    for (int i = 0; i < 300; ++i) {
      const std::string name = "pkg/a_module_with_a_rather_long_name_" + std::to_string(i) + ".py";
      // Sizes vary below 500 bytes: file 0 is empty, and file 1 is 37 bytes of 'b', the text that
      // load() expects from its closing read.
      repo->write(name, std::string(static_cast<size_t>(i * 37 % 500), static_cast<char>('a' + i % 26)));
      paths->push_back(*repo / name);
      // The awkward paths are slotted in among ordinary ones, so each has successful reads before
      // and after it, and a lost or swapped answer would shift its neighbours. gone.py is listed
      // but not written.
      if (i == 40) paths->push_back(*repo / "pkg/gone.py");
      if (i == 90) paths->push_back(*repo / "odd\nname.py");
      if (i == 120) paths->push_back(*repo / "latin1.txt");
      if (i == 150) paths->push_back("/etc/passwd");
      if (i == 200) paths->push_back(*repo / "big.bin");
    }
    repo->write("odd\nname.py", "carried by git show");
    repo->write("latin1.txt", "caf\xE9");
    repo->write("big.bin", std::string(git::MAX_BATCH_BLOB_BYTES + 1, 'b'));
    rev = new std::string(repo->commit("many"));
  }
  static void TearDownTestSuite() {
    delete repo;
    delete paths;
    delete rev;
  }

  // What one load leaves behind. The defaulted comparison covers the order of paths, the kept
  // texts, the byte total and what the budget recorded, so two equal outcomes agree on all of
  // these.
  struct Outcome {
    std::vector<std::string> handed;
    std::map<std::string, std::string> cache;
    uint64_t total = 0;
    std::set<resource::LimitReason> reasons;
    std::vector<resource::LimitedFile> limited;
    bool operator==(const Outcome&) const = default;
  };

  // The content cache's rule: keep valid UTF-8 texts, stop once the bytes exceed `cap`.
  static SourceTextSink sink(Outcome& out, uint64_t cap) {
    return [&out, cap](const std::string& path, std::optional<std::string> text) {
      // The path is logged before its text is judged, so failed reads and invalid UTF-8 appear in
      // handed but add nothing to cache or total.
      out.handed.push_back(path);
      if (text && util::is_valid_utf8(*text)) {
        out.total += text->size();
        out.cache.emplace(path, std::move(*text));
      }
      // The text that crosses the cap is still kept. With cap 0 the empty file 0 leaves the total
      // at 0 and reading goes on; file 1 raises it to 37 and the sink asks to stop, with two paths
      // handed over.
      return out.total <= cap;
    };
  }

  // Runs the same sink over the same paths, either through the batch call or by single reads.
  // Budget and reader are new for each call, so no reason or git child carries over. The local
  // budget handle also matters because the reader's link does not keep the budget alive.
  static Outcome load(bool pipelined, uint64_t cap) {
    resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
    auto reader = std::make_shared<SourceReader>(repo->path(), *rev);
    budget->set_blob_reader(reader);
    Outcome out;
    const SourceTextSink take = sink(out, cap);
    if (pipelined) {
      read_source_texts(*reader, *paths, take);
    } else {
      for (const std::string& path : *paths) {
        // Stops before the next read, just as the batch must after the sink returns false. A read
        // past this point could record a reason that the other mode lacks.
        if (out.total > cap) break;
        take(path, read_source_text(reader.get(), repo->path(), path));
      }
    }
    // The budget's records are copied before the extra read below, so that read cannot affect the
    // comparison.
    out.reasons = budget->reasons();
    out.limited = budget->limited_files();
    // Nothing written ahead may reach a later read on the same reader.
    EXPECT_EQ(read_source_text(reader.get(), repo->path(), *repo / "pkg/a_module_with_a_rather_long_name_1.py"),
              std::string(37, 'b'));
    return out;
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite.
  static GitRepo* repo;
  static std::vector<std::string>* paths;
  static std::string* rev;
};
GitRepo* ManyRevisionReads::repo = nullptr;
std::vector<std::string>* ManyRevisionReads::paths = nullptr;
std::string* ManyRevisionReads::rev = nullptr;

TEST_F(ManyRevisionReads, WrittenAheadReadsMatchReadsOneByOne) {
  const Outcome all = load(false, std::numeric_limits<uint64_t>::max());
  // A sink that does not stop is handed each path once, whether or not the read succeeded.
  ASSERT_EQ(all.handed.size(), paths->size());
  EXPECT_EQ(all.reasons, Reasons{resource::LimitReason::FileTooLarge});
  EXPECT_EQ(all.cache.at(*repo / "odd\nname.py"), "carried by git show");
  EXPECT_FALSE(all.cache.contains(*repo / "latin1.txt"));
  // The oversized blob follows file 200 of 300. A quarter of the kept bytes is used up before it
  // and three quarters after it, so the two middle caps fall on either side. The last cap leaves
  // 2000 bytes, a handful of files, unread.
  const uint64_t half = all.total / 2;
  struct Case {
    const char* name;
    uint64_t cap;
  } cases[] = {
      {"no cap", std::numeric_limits<uint64_t>::max()},
      {"cap 0", 0},
      {"cap cuts before the oversized blob", half / 2},
      {"cap cuts after the oversized blob", half + half / 2},
      {"cap cuts near the end", all.total - 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome one_by_one = load(false, c.cap);
    EXPECT_EQ(load(true, c.cap), one_by_one);
    // A capped run has to stop short of the full list, or the case would not test stopping at all.
    if (c.cap != std::numeric_limits<uint64_t>::max()) {
      EXPECT_LT(one_by_one.handed.size(), paths->size());
    }
  }
  EXPECT_TRUE(load(true, half / 2).reasons.empty());  // the oversized blob was not reached
}

// The flag is set before the first read. Each text is then missing, the total stays 0, and even a
// cap of 0 does not stop the sink, so the whole list is handed over. big.bin adds no FileTooLarge,
// because the read fails before its size counts.
TEST_F(ManyRevisionReads, APoisonedReaderFailsEveryPathItReaches) {
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  auto reader = std::make_shared<SourceReader>(repo->path(), *rev);
  budget->set_blob_reader(reader);
  reader->poisoned = true;
  Outcome out;
  read_source_texts(*reader, *paths, sink(out, 0));
  EXPECT_EQ(out.handed, *paths);
  EXPECT_TRUE(out.cache.empty());
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::ReadFailed});
}

// Both paths still reach the sink, each with nullopt, when the one-second timeout ends the batch.
// The oversized blob leaves no FileTooLarge, since git does not answer.
TEST_F(RevisionReads, WrittenAheadReadsStopAtTheDeadline) {
  testing::FakeGit fake("exec sleep 30");
  testing::PathOverride path(fake.path(), true);
  resource::RequestTimeoutScope timeout(1);
  std::vector<std::string> handed;
  const std::vector<std::string> paths{repo / "src/a.rs", repo / "big.bin"};
  read_source_texts(*reader, paths, [&](const std::string& p, std::optional<std::string> text) {
    EXPECT_EQ(text, std::nullopt);
    handed.push_back(p);
    return true;
  });
  EXPECT_EQ(handed.size(), 2U);
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::Deadline});
  EXPECT_FALSE(reader->command.worker);  // the child is gone
}

// Enough files for the working tree to stand in for git, then a working tree
// that differs from the revision in every way a file can: edited (same size
// and larger), deleted, untracked, a link inside and one out of the root, a
// FIFO, a name git is asked for under another spelling.
class WorkingTreeCopies : public ::testing::Test {
 protected:
  // The order matters: everything is committed first, and the edits afterwards affect the working
  // tree alone. The 80 module files, latin1.txt and the two slash names stay as committed.
  void SetUp() override {
    for (int i = 0; i < 80; ++i) {
      const std::string name = "pkg/m" + std::to_string(i) + ".py";
      repo.write(name, "value_" + std::to_string(i) + " = " + std::to_string(i * i) + "\n");
      paths.push_back(repo / name);
    }
    for (const char* name : {"same_size.py", "grown.py", "deleted.py", "inside_link.py", "outside_link.py", "fifo.py"})
      repo.write(name, std::string("committed ") + name + "\n");
    repo.write("latin1.txt", "caf\xE9");
    // Two separate files. A request for the backslash name is answered with the text of
    // back/slash.py, so the file on disk under the requested name would be the wrong copy.
    repo.write("back\\slash.py", "spelled with a backslash\n");
    repo.write("back/slash.py", "what git is asked for\n");
    rev = repo.commit("tree");
    // The same number of bytes as the committed text, so comparing sizes cannot reveal this edit.
    repo.write("same_size.py", "COMMITTED same_size.py\n");
    repo.write("grown.py", "committed grown.py\nand more\n");
    ::unlink((repo / "deleted.py").c_str());
    repo.write("untracked.py", "never committed\n");
    // The link's target holds exactly the text committed as inside_link.py, and the link that
    // leaves the root is set up the same way. Content alone cannot tell these links from the
    // original files.
    repo.write("twin.py", "committed inside_link.py\n");
    ::unlink((repo / "inside_link.py").c_str());
    ::symlink((repo / "twin.py").c_str(), (repo / "inside_link.py").c_str());
    outside.write("outside_link.py", "committed outside_link.py\n");
    ::unlink((repo / "outside_link.py").c_str());
    ::symlink((outside / "outside_link.py").c_str(), (repo / "outside_link.py").c_str());
    ::unlink((repo / "fifo.py").c_str());
    // Opening a FIFO for reading normally waits for a writer, so a read that opened it without
    // checking its type could hang.
    ASSERT_EQ(::mkfifo((repo / "fifo.py").c_str(), 0600), 0);
    // Each insertion goes to index 40, so these ten names end up in reverse order between m39 and
    // m40, with unchanged files on both sides.
    for (const char* name : {"same_size.py", "grown.py", "deleted.py", "untracked.py", "inside_link.py",
                             "outside_link.py", "fifo.py", "latin1.txt", "back\\slash.py", "back/slash.py"})
      paths.insert(paths.begin() + 40, repo / name);
    reader = std::make_shared<SourceReader>(repo.path(), rev);
    budget->set_blob_reader(reader);
  }

  using Texts = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Reads the whole list as one batch with the budget current. After stop_after texts the sink
  // raises the cancel flag but keeps returning true, so the remaining paths are still delivered
  // and their outcome can be checked. The default count is never reached.
  Texts read_together(size_t stop_after = SIZE_MAX) {
    resource::BudgetScope scope(budget);
    Texts texts;
    read_source_texts(*reader, paths, [&](const std::string& path, std::optional<std::string> text) {
      texts.emplace_back(path, std::move(text));
      if (texts.size() == stop_after) budget->cancel_flag()->store(true);
      return true;
    });
    return texts;
  }

  GitRepo repo;
  // A directory apart from the repository, so that a link to it leaves the root.
  TempDir outside;
  std::string rev;
  std::vector<std::string> paths;
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  ReaderHandle reader;
};

// The batch must equal single reads path for path. The named checks then pin the values
// themselves, so both ways of reading cannot be wrong in the same manner unnoticed.
TEST_F(WorkingTreeCopies, EveryTextIsTheRevisionsWhateverTheWorkingTreeHolds) {
  const Texts together = read_together();
  Texts one_by_one;
  for (const std::string& path : paths) one_by_one.emplace_back(path, read_source_text(reader.get(), repo.path(), path));
  EXPECT_EQ(together, one_by_one);
  const std::map<std::string, std::optional<std::string>> by_path(together.begin(), together.end());
  EXPECT_EQ(by_path.at(repo / "same_size.py"), "committed same_size.py\n");
  EXPECT_EQ(by_path.at(repo / "grown.py"), "committed grown.py\n");
  EXPECT_EQ(by_path.at(repo / "deleted.py"), "committed deleted.py\n");
  EXPECT_EQ(by_path.at(repo / "untracked.py"), std::nullopt);
  EXPECT_EQ(by_path.at(repo / "fifo.py"), "committed fifo.py\n");
  EXPECT_EQ(by_path.at(repo / "latin1.txt"), "caf\xE9");
  EXPECT_EQ(by_path.at(repo / "back\\slash.py"), "what git is asked for\n");
  EXPECT_EQ(by_path.at(repo / "pkg/m7.py"), "value_7 = 49\n");
  EXPECT_TRUE(budget->reasons().empty());
}

// The revision's blob table is built by the first batch and kept by the
// request; a later batch (here with the working tree edited in between) is
// judged against the same revision.
TEST_F(WorkingTreeCopies, ALaterBatchOfTheRequestReadsAsTheFirst) {
  const Texts first = read_together();
  // The new text is as long as the old one, so the copy on disk has to be rejected by more than
  // its size.
  repo.write("pkg/m7.py", "value_7 = 50\n");
  EXPECT_EQ(read_together(), first);
  EXPECT_TRUE(budget->reasons().empty());
}

// With git unable to hand out objects, the unchanged files still arrive
// (read from disk) and every other path fails as git's read does.
TEST_F(WorkingTreeCopies, UnchangedFilesComeFromDisk) {
  // This git fails for "cat-file --batch" and "show" and passes other commands to the real one.
  // The revision can still be listed, but no blob can be fetched, so a text that arrives must have
  // come from disk.
  testing::FakeGit fake("case \" $* \" in *\" cat-file --batch \"*|*\" show \"*) exit 1;; esac\nexec /usr/bin/git \"$@\"");
  testing::PathOverride path(fake.path(), true);
  const Texts texts = read_together();
  const std::map<std::string, std::optional<std::string>> by_path(texts.begin(), texts.end());
  EXPECT_EQ(by_path.at(repo / "pkg/m7.py"), "value_7 = 49\n");
  EXPECT_EQ(by_path.at(repo / "latin1.txt"), "caf\xE9");
  // These names either differ from the revision on disk, are no longer plain files there, or are
  // asked for under another spelling. Each needs git for its text and so fails here.
  for (const char* name : {"same_size.py", "grown.py", "deleted.py", "outside_link.py", "fifo.py", "back\\slash.py"})
    EXPECT_EQ(by_path.at(repo / name), std::nullopt) << name;
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::ReadFailed});
}

// A batch too small to pay for the revision's listing still takes the copies
// once the request holds that listing; an edited file still comes from git.
TEST_F(WorkingTreeCopies, ASmallBatchUsesTheListingTheRequestHolds) {
  // The full batch of 90 paths leaves the listing with the request. Git is replaced after that, so
  // the two-path batch below depends on what is already held.
  read_together();
  testing::FakeGit fake("case \" $* \" in *\" cat-file --batch \"*|*\" show \"*) exit 1;; esac\nexec /usr/bin/git \"$@\"");
  testing::PathOverride path(fake.path(), true);
  reader = std::make_shared<SourceReader>(repo.path(), rev);  // a git child of its own, under the fake
  budget->set_blob_reader(reader);
  paths = {repo / "pkg/m7.py", repo / "same_size.py"};
  const Texts texts = read_together();
  EXPECT_EQ(texts, (Texts{{repo / "pkg/m7.py", "value_7 = 49\n"}, {repo / "same_size.py", std::nullopt}}));
}

// The same once the request holds only the revision's listing: the table is
// made from it, not left to git blob by blob.
TEST_F(WorkingTreeCopies, ASmallBatchMakesTheTableFromTheListingTheRequestHolds) {
  {
    resource::BudgetScope scope(budget);
    // Fetches the listing without reading a text, so the small batch that follows starts with no
    // blob table.
    ASSERT_TRUE(git::revision_listing(reader.get()).ok());
  }
  testing::FakeGit fake("case \" $* \" in *\" cat-file --batch \"*|*\" show \"*) exit 1;; esac\nexec /usr/bin/git \"$@\"");
  testing::PathOverride path(fake.path(), true);
  paths = {repo / "pkg/m7.py", repo / "same_size.py"};
  const Texts texts = read_together();
  EXPECT_EQ(texts, (Texts{{repo / "pkg/m7.py", "value_7 = 49\n"}, {repo / "same_size.py", std::nullopt}}));
}

// The flag goes up while the tenth text is being handed over. Indexes 0 to 9, the unchanged files
// m0 to m9, have text; from index 10 on each path arrives with nullopt. The reads record a
// cancelled run as Deadline.
TEST_F(WorkingTreeCopies, NothingIsHandedOverOnceTheRunIsCancelled) {
  const Texts texts = read_together(10);
  ASSERT_EQ(texts.size(), paths.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].first);
    if (i >= 10) EXPECT_EQ(texts[i].second, std::nullopt);
    else EXPECT_TRUE(texts[i].second.has_value());
  }
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::Deadline});
}

// Unchanged files on disk give no text either: the flag is honoured before any copy is taken, and
// each path is still reported.
TEST_F(WorkingTreeCopies, ARequestCancelledBeforeTheBatchGetsNoText) {
  budget->cancel_flag()->store(true);
  const Texts texts = read_together();
  ASSERT_EQ(texts.size(), paths.size());
  for (const auto& [path, text] : texts) EXPECT_EQ(text, std::nullopt) << path;
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::Deadline});
}

// A null reader means disk. A missing name, a path below a regular file and a directory count as
// plain absence and record nothing, while invalid UTF-8 records ReadFailed. The revision reader
// differs here: it returns such bytes as they are.
TEST(DiskReads, OutcomesAndTheirReasons) {
  TempDir dir;
  dir.write("ok.txt", "text");
  dir.write("latin1.txt", "caf\xE9");
  dir.write("sub/inner", "x");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "latin1.txt"), std::nullopt);  // no budget: nothing recorded
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "ok.txt"), "text");
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "missing.txt"), std::nullopt);
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "ok.txt/below"), std::nullopt);
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "sub"), std::nullopt);
  EXPECT_TRUE(budget->reasons().empty());
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "latin1.txt"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::ReadFailed});
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "fifo"), std::nullopt);  // refused, not waited on
}

// A withheld file's bytes never come out of a read, whatever name leads to it.
TEST(DiskReads, NoNameLeadsToAWithheldFile) {
  GitRepo repo;
  repo.write("server.key", "KEY");
  repo.write("ok.py", "ok");
  repo.write("certs/plain.py", "plain");
  const std::string rev = repo.commit("one");
  // The links are made after the commit, so they exist on disk alone. "app" links to a directory,
  // which covers a link in the middle of a path as well as at its end.
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"key_link.py", "server.key"}, {"ok_link.py", "ok.py"}, {"git_link.txt", ".git/HEAD"}, {"app", "certs"}})
    ASSERT_EQ(::symlink(target.c_str(), (repo / link).c_str()), 0);
  struct Case {
    const char* path;
    std::optional<std::string> text;
  };
  const Case cases[] = {{"key_link.py", std::nullopt}, {"git_link.txt", std::nullopt}, {"server.key", std::nullopt},
                        {"ok_link.py", "ok"},          {"app/plain.py", "plain"},     {"ok.py", "ok"}};
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  for (const Case& c : cases) EXPECT_EQ(read_source_text(nullptr, repo.path(), repo / c.path), c.text) << c.path;
  // Withholding a file is not a failure, so the refused reads leave no reason.
  EXPECT_TRUE(budget->reasons().empty());
  SourceReader reader(repo.path(), rev);
  // The key is part of the commit, yet the revision reader refuses it too.
  EXPECT_EQ(read_source_text(&reader, repo.path(), repo / "server.key"), std::nullopt);
  EXPECT_EQ(read_source_text(&reader, repo.path(), repo / "ok.py"), "ok");
  std::map<std::string, std::optional<std::string>> batched;
  const std::vector<std::string> paths{repo / "server.key", repo / "ok.py"};
  read_source_texts(reader, paths, [&](const std::string& path, auto text) {
    batched.emplace(path, std::move(text));
    return true;
  });
  // The batch reports the withheld path with nullopt instead of dropping it.
  EXPECT_EQ(batched, (std::map<std::string, std::optional<std::string>>{{repo / "server.key", std::nullopt},
                                                                         {repo / "ok.py", "ok"}}));
}

}  // namespace
}  // namespace tavolin::source
