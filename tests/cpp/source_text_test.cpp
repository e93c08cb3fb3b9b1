#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/batch_reader.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "resource/source_text.hpp"
#include "source/source_reader.hpp"

namespace tavolin::resource {
namespace {

using testing::GitRepo;
using testing::TempDir;
using Reasons = std::set<LimitReason>;

class RevisionReads : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/a.rs", "fn a() {}\n");
    repo.write("big.bin", std::string(git::MAX_BATCH_BLOB_BYTES + 1, 'b'));
    rev = repo.commit("one");
    repo.write("worktree-only.rs", "new");
    reader = std::make_shared<source::SourceReader>(repo.path(), rev);
    budget->set_blob_reader(reader);
  }

  GitRepo repo;
  std::string rev;
  BudgetHandle budget = RunBudget::from_timeout(300);
  source::ReaderHandle reader;
};

TEST_F(RevisionReads, OutcomesAndTheirReasons) {
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "src/a.rs"), "fn a() {}\n");
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "worktree-only.rs"), std::nullopt);
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), "/etc/passwd"), std::nullopt);
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo.path() + "/../x"), std::nullopt);
  EXPECT_TRUE(budget->reasons().empty());
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "big.bin"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{LimitReason::FileTooLarge});
}

TEST_F(RevisionReads, ATimedOutReadRecordsDeadlineInTheLinkedBudget) {
  testing::FakeGit fake("exec sleep 30");
  testing::PathOverride path(fake.path(), true);
  RequestTimeoutScope timeout(1);
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "src/a.rs"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{LimitReason::Deadline});
}

TEST_F(RevisionReads, TheFirstBudgetStaysLinkedAndIsNotKeptAlive) {
  BudgetHandle second = RunBudget::from_timeout(300);
  second->set_blob_reader(reader);
  EXPECT_EQ(reader->budget_link.budget(), budget);
  EXPECT_EQ(second->blob_reader(), reader);
  budget.reset();
  EXPECT_EQ(reader->budget_link.budget(), nullptr);
  EXPECT_EQ(read_source_text(reader.get(), repo.path(), repo / "big.bin"), std::nullopt);  // nowhere to record
  EXPECT_TRUE(second->reasons().empty());
}

TEST_F(RevisionReads, CurrentReaderPrefersTheOverride) {
  EXPECT_EQ(source::current_reader(), nullptr);
  BudgetScope scope(budget);
  EXPECT_EQ(source::current_reader(), reader);
  auto other = std::make_shared<source::SourceReader>(repo.path(), "HEAD");
  {
    source::ReaderOverrideScope override_scope(other);
    EXPECT_EQ(source::current_reader(), other);
  }
  EXPECT_EQ(source::current_reader(), reader);
}

TEST(DiskReads, OutcomesAndTheirReasons) {
  TempDir dir;
  dir.write("ok.txt", "text");
  dir.write("latin1.txt", "caf\xE9");
  dir.write("sub/inner", "x");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "latin1.txt"), std::nullopt);  // no budget: nothing recorded
  BudgetHandle budget = RunBudget::from_timeout(300);
  BudgetScope scope(budget);
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "ok.txt"), "text");
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "missing.txt"), std::nullopt);
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "ok.txt/below"), std::nullopt);
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "sub"), std::nullopt);
  EXPECT_TRUE(budget->reasons().empty());
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "latin1.txt"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{LimitReason::ReadFailed});
  EXPECT_EQ(read_source_text(nullptr, dir.path(), dir / "fifo"), std::nullopt);  // refused, not waited on
}

}  // namespace
}  // namespace tavolin::resource
