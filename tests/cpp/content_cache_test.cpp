// The content cache: what it holds and reads, from the working tree and from
// a revision, its bound, cancellation, and threads asking at once.
#include "source/content_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "git_fixture.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::source {
namespace {

using testing::GitRepo;
using Reasons = std::set<resource::LimitReason>;

std::optional<std::string> text_of(const ContentCache& cache, const std::string& path) {
  SharedText text = cache.text(path);
  if (!text) return std::nullopt;
  return *text;
}

class ContentCacheRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("a.py", "alpha = 1\n");
    repo.write("b.py", "beta = 2\n");
    repo.write("latin1.txt", "caf\xE9");
    repo.write("large.txt", std::string(kContentCacheFileBytes + 1, 'x'));
    rev = repo.commit("one");
    repo.write("a.py", "alpha = 'edited'\n");
    repo.write("untracked.py", "new = 3\n");
    candidates = {repo / "a.py", repo / "b.py", repo / "latin1.txt", repo / "large.txt", repo / "untracked.py",
                  repo / "gone.py"};
  }

  ReaderHandle revision_reader() {
    auto reader = std::make_shared<SourceReader>(repo.path(), rev);
    budget->set_blob_reader(reader);
    return reader;
  }

  GitRepo repo;
  std::string rev;
  std::vector<std::string> candidates;
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
};

TEST_F(ContentCacheRepo, WorkingTreeTextsAsTheyAreOnDisk) {
  resource::BudgetScope scope(budget);
  const ContentCache cache(repo.path(), nullptr, candidates);
  EXPECT_EQ(text_of(cache, repo / "a.py"), "alpha = 'edited'\n");
  EXPECT_EQ(text_of(cache, repo / "untracked.py"), "new = 3\n");
  EXPECT_EQ(text_of(cache, repo / "large.txt"), std::nullopt);  // left to its reader
  EXPECT_EQ(text_of(cache, repo / "gone.py"), std::nullopt);
  EXPECT_TRUE(budget->reasons().empty());
  EXPECT_EQ(text_of(cache, repo / "latin1.txt"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::ReadFailed});
  EXPECT_EQ(text_of(cache, "/etc/passwd"), std::nullopt);  // no candidate
  EXPECT_EQ(cache.text(repo / "b.py"), cache.text(repo / "b.py"));  // read once, then kept
}

TEST_F(ContentCacheRepo, RevisionTextsAsCommitted) {
  const ContentCache cache(repo.path(), revision_reader(), candidates);
  cache.read_ahead(candidates);
  EXPECT_EQ(text_of(cache, repo / "a.py"), "alpha = 1\n");
  EXPECT_EQ(text_of(cache, repo / "large.txt"), std::string(kContentCacheFileBytes + 1, 'x'));
  EXPECT_EQ(text_of(cache, repo / "untracked.py"), std::nullopt);  // no such object
  EXPECT_EQ(text_of(cache, repo / "latin1.txt"), std::nullopt);
  EXPECT_TRUE(budget->reasons().empty());
}

TEST_F(ContentCacheRepo, ReadAheadTextsAreServedWithoutAnotherRead) {
  ReaderHandle reader = revision_reader();
  const ContentCache cache(repo.path(), reader, candidates);
  cache.read_ahead({repo / "b.py"});
  reader->poisoned = true;  // every later read through the reader fails
  EXPECT_EQ(text_of(cache, repo / "b.py"), "beta = 2\n");
  EXPECT_TRUE(budget->reasons().empty());
  EXPECT_EQ(text_of(cache, repo / "a.py"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::ReadFailed});
}

TEST_F(ContentCacheRepo, AStoppedCacheKeepsItsTextsAndLetsGoOfItsReader) {
  ReaderHandle reader = revision_reader();
  ContentCache cache(repo.path(), reader, candidates);
  cache.read_ahead({repo / "b.py"});
  budget->set_blob_reader(nullptr);
  cache.stop_reading();
  EXPECT_EQ(reader.use_count(), 1);  // only this test holds it now
  EXPECT_EQ(text_of(cache, repo / "b.py"), "beta = 2\n");
  EXPECT_EQ(text_of(cache, repo / "a.py"), std::nullopt);  // neither the revision's nor the working tree's
  cache.read_ahead(candidates);
  EXPECT_EQ(text_of(cache, repo / "a.py"), std::nullopt);
  EXPECT_TRUE(budget->reasons().empty());
}

// Every path asked for is handed back once, a repeated one and one that is
// no candidate too, and by then its text is there to take.
TEST_F(ContentCacheRepo, ReadAsSettledHandsEveryPathOnceWithItsText) {
  for (const bool from_revision : {false, true}) {
    SCOPED_TRACE(from_revision ? "revision" : "working tree");
    const ContentCache cache(repo.path(), from_revision ? revision_reader() : nullptr, candidates);
    ASSERT_EQ(text_of(cache, repo / "b.py"), "beta = 2\n");  // read before: settled at once
    const std::vector<std::string> asked = {repo / "a.py", repo / "b.py", repo / "a.py", "/elsewhere/c.py",
                                            repo / "untracked.py"};
    std::vector<size_t> settled;
    std::vector<std::optional<std::string>> kept;
    cache.read_as_settled(asked, [&](size_t i) {
      settled.push_back(i);
      const SharedText text = cache.kept_text(asked[i]);
      kept.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
    });
    std::vector<size_t> sorted = settled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<size_t>{0, 1, 2, 3, 4}));
    for (size_t k = 0; k < settled.size(); ++k) {
      if (from_revision && asked[settled[k]] == repo / "a.py") {
        EXPECT_EQ(kept[k], "alpha = 1\n");
      }
    }
    EXPECT_EQ(text_of(cache, repo / "a.py"), from_revision ? "alpha = 1\n" : "alpha = 'edited'\n");
    EXPECT_EQ(text_of(cache, repo / "untracked.py"), from_revision ? std::nullopt : std::optional<std::string>("new = 3\n"));
  }
  EXPECT_TRUE(budget->reasons().empty());
}

TEST_F(ContentCacheRepo, KeptTextsAreAnsweredAndNothingIsRead) {
  ReaderHandle reader = revision_reader();
  const ContentCache cache(repo.path(), reader, candidates);
  EXPECT_EQ(cache.kept_text(repo / "a.py"), nullptr);  // not asked yet: not read either
  EXPECT_EQ(text_of(cache, repo / "a.py"), "alpha = 1\n");
  ASSERT_NE(cache.kept_text(repo / "a.py"), nullptr);
  EXPECT_EQ(*cache.kept_text(repo / "a.py"), "alpha = 1\n");
  EXPECT_EQ(cache.kept_text(repo / "b.py"), nullptr);
  EXPECT_EQ(cache.kept_text("/etc/passwd"), nullptr);
  reader->poisoned = true;  // a read now would record its failure
  EXPECT_EQ(cache.kept_text(repo / "b.py"), nullptr);
  EXPECT_TRUE(budget->reasons().empty());
}

TEST_F(ContentCacheRepo, NothingMoreIsKeptOnceTheBoundIsPassed) {
  struct Case {
    const char* name;
    bool read_ahead;
  };
  for (const Case& c : {Case{"asked one by one", false}, Case{"read ahead", true}}) {
    SCOPED_TRACE(c.name);
    ReaderHandle reader = revision_reader();
    const ContentCache cache(repo.path(), reader, candidates, 4);
    if (c.read_ahead) cache.read_ahead(candidates);
    EXPECT_EQ(text_of(cache, repo / "a.py"), "alpha = 1\n");  // the first text passes the bound
    EXPECT_EQ(text_of(cache, repo / "b.py"), std::nullopt);
    EXPECT_EQ(text_of(cache, repo / "a.py"), "alpha = 1\n");
  }
}

// A read-ahead of more texts than one check of their UTF-8 takes, asked for
// out of path order, keeps them in path order up to the bound, invalid ones
// never.
TEST(ContentCacheBound, AReadAheadKeepsTextsInPathOrderUpToTheBound) {
  GitRepo repo;
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "f" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".txt";
    repo.write(name, i % 7 == 3 ? std::string("bad\xFF\xFEtext") : "text " + std::to_string(1000 + i));
    paths.push_back(repo / name);
  }
  const std::string rev = repo.commit("many");
  std::vector<std::string> asked = paths;
  std::swap(asked[5], asked[120]);
  std::rotate(asked.begin() + 60, asked.begin() + 90, asked.end());
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  auto reader = std::make_shared<SourceReader>(repo.path(), rev);
  budget->set_blob_reader(reader);
  const uint64_t bound = 9 * 100;  // passed by the 101st valid text of nine bytes
  const ContentCache cache(repo.path(), reader, paths, bound);
  cache.read_ahead(asked);
  size_t valid_before = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const SharedText kept = cache.kept_text(paths[i]);
    if (i % 7 == 3) {
      EXPECT_EQ(kept, nullptr);
      continue;
    }
    if (++valid_before <= 101) {
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(*kept, "text " + std::to_string(1000 + i));
    } else {
      EXPECT_EQ(kept, nullptr);
    }
  }
}

// More texts than one part of a read takes, a short remainder joining the
// last part: each path handed back once with the revision's text, whether
// its working-tree file is unchanged, edited or gone.
TEST(ContentCacheParts, ARevisionReadInPartsGivesTheRevisionsTexts) {
  for (const int count : {540, 600}) {
    SCOPED_TRACE(count);
    GitRepo repo;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const std::string name = "d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt";
      repo.write(name, "text " + std::to_string(i) + "\n");
      paths.push_back(repo / name);
    }
    const std::string rev = repo.commit("many");
    for (int i = 0; i < count; i += 97) repo.write("d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt", "edited\n");
    std::filesystem::remove(paths[count - 1]);
    resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
    auto reader = std::make_shared<SourceReader>(repo.path(), rev);
    budget->set_blob_reader(reader);
    const ContentCache cache(repo.path(), reader, paths);
    std::vector<int> settled(paths.size());
    cache.read_as_settled(paths, [&](size_t i) { ++settled[i]; });
    EXPECT_EQ(std::count(settled.begin(), settled.end(), 1), count);
    for (int i = 0; i < count; ++i) {
      const SharedText kept = cache.kept_text(paths[i]);
      ASSERT_NE(kept, nullptr) << paths[i];
      EXPECT_EQ(*kept, "text " + std::to_string(i) + "\n");
    }
    EXPECT_TRUE(budget->reasons().empty());
  }
}

TEST_F(ContentCacheRepo, ACancelledRunReadsNothing) {
  resource::BudgetScope scope(budget);
  ReaderHandle reader = revision_reader();
  const ContentCache cache(repo.path(), reader, candidates);
  budget->cancel_flag()->store(true);
  cache.read_ahead(candidates);
  EXPECT_EQ(text_of(cache, repo / "b.py"), std::nullopt);
  // Only the cache's own poll: no git child was started to be cancelled.
  EXPECT_EQ(budget->reasons(), (Reasons{resource::LimitReason::Cancelled}));
}

// A run cancelled after a text was read gets no text at all, read or kept:
// the sources' loops over the candidates end at their next ask.
TEST_F(ContentCacheRepo, ACancelledRunGetsNoKeptText) {
  resource::BudgetScope scope(budget);
  const ContentCache cache(repo.path(), nullptr, candidates);
  EXPECT_EQ(text_of(cache, repo / "a.py"), "alpha = 'edited'\n");
  budget->cancel_flag()->store(true);
  EXPECT_EQ(text_of(cache, repo / "a.py"), std::nullopt);
  EXPECT_EQ(budget->reasons(), Reasons{resource::LimitReason::Cancelled});
}

TEST_F(ContentCacheRepo, AHeldMapReadsNothing) {
  const ContentCache cache({{repo / "a.py", "held"}});
  cache.read_ahead({repo / "a.py", repo / "b.py"});
  EXPECT_EQ(text_of(cache, repo / "a.py"), "held");
  EXPECT_EQ(text_of(cache, repo / "b.py"), std::nullopt);
}

// Threads reading ahead and threads asking, in both modes, all see the same texts.
TEST(ContentCacheThreads, ConcurrentAsksAndReadsAheadAgree) {
  GitRepo repo;
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i) + ".py";
    repo.write(name, "text_" + std::to_string(i) + "\n");
    paths.push_back(repo / name);
  }
  const std::string rev = repo.commit("many");
  for (const bool from_revision : {false, true}) {
    SCOPED_TRACE(from_revision ? "revision" : "working tree");
    resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
    ReaderHandle reader;
    if (from_revision) {
      reader = std::make_shared<SourceReader>(repo.path(), rev);
      budget->set_blob_reader(reader);
    }
    const ContentCache cache(repo.path(), reader, paths);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        resource::BudgetScope scope(budget);
        if (t % 4 == 0) cache.read_ahead(paths);
        // Settled paths are answered from what is kept, without a read of their own.
        if (t % 4 == 1) {
          cache.read_as_settled(paths, [&](size_t i) {
            const SharedText kept = cache.kept_text(paths[i]);
            if (from_revision && (!kept || *kept != "text_" + std::to_string(i) + "\n")) ++wrong;
          });
        }
        for (size_t n = 0; n < paths.size(); ++n) {
          const size_t i = (n * 7 + static_cast<size_t>(t) * 31) % paths.size();
          if (text_of(cache, paths[i]) != "text_" + std::to_string(i) + "\n") ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(budget->reasons().empty());
  }
}

}  // namespace
}  // namespace tavolin::source
