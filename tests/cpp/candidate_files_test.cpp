/*
 * Checks which files list_repository_files offers as candidates from three sources: the git index,
 * the tree of a revision when the budget carries a blob reader, and a directory walk outside git.
 * Temporary repositories hold files that each probe one rule, such as size, extension, shebang,
 * withheld name or ignore pattern. A listing returns paths and reports limits and failures through
 * the budget it is given, so the tests read both. admit_entry is also tried alone on single paths.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "candidate_files/listing.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"

namespace tavolin::candidate_files {
namespace {

using resource::LimitReason;
using testing::GitRepo;
using testing::PathOverride;
using testing::TempDir;

// Strips the random temporary root, so expected lists can be written as fixed relative names.
std::vector<std::string> relative(const TempDir& root, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) out.push_back(relative_path(root.path(), path));
  return out;
}

class IndexedRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/b.py", "b = 1\n");
    repo.write("src/a.py", "a = 1\n");
    // 100000 bytes is the largest size admitted: big.py is one byte over the limit and edge.py
    // sits exactly on it.
    repo.write("big.py", std::string(100001, '#'));
    repo.write("edge.py", std::string(100000, '#'));
    repo.write("notes.xyz", "x\n");
    repo.write("run", "#!/bin/sh\necho hi\n");
    repo.write("keys/credentials", "#!/bin/sh\nexport TOKEN=1\n");
    repo.write("certs/server.pem", "x\n");
    repo.write("gen/out.py", "x = 1\n");
    repo.write(".tavolin/ignore", "gen/\n");
    repo.write("gone.py", "x = 1\n");
    repo.commit("files");
    // Must follow the commit, so that the index and HEAD still name the file while the work tree
    // lacks it.
    std::filesystem::remove(repo / "gone.py");
  }
  GitRepo repo;
  resource::BudgetHandle budget = resource::RunBudget::unbounded();
};

TEST_F(IndexedRepo, IndexListingAdmitsInGitOrderAndWithholds) {
  // The doubled slash is deliberate: this spelling still has to exclude src/b.py.
  const ExcludedSet excluded({repo / "src//b.py"});
  std::vector<std::string> listed = list_repository_files(repo.path(), excluded, {}, *budget);
  EXPECT_EQ(relative(repo, listed), (std::vector<std::string>{"edge.py", "run", "src/a.py"}));
  EXPECT_EQ(budget->limited_files(),
            (std::vector<resource::LimitedFile>{{"big.py", LimitReason::FileTooLarge}}));
}

TEST_F(IndexedRepo, PathFilterAndExcludedLargeFiles) {
  const ExcludedSet excluded({repo / "big.py"});
  std::vector<std::string> listed = list_repository_files(repo.path(), excluded, {"src"}, *budget);
  EXPECT_EQ(relative(repo, listed), (std::vector<std::string>{"src/a.py", "src/b.py"}));
  // Without the path filter the four are edge.py, run, src/a.py and src/b.py.
  EXPECT_EQ(list_repository_files(repo.path(), excluded, {}, *budget).size(), 4u);
  EXPECT_TRUE(budget->limited_files().empty());  // an excluded file is not recorded for its size
}

// The tree judged ahead of the listing, before the changed files are known,
// lists what the listing alone does. A blob missing from the object store
// is no candidate, and no failed read either.
TEST_F(IndexedRepo, RevisionTreeListing) {
  // With no extension, tool can qualify only by its shebang, so its blob has to be read.
  repo.write("tool", "#!/bin/sh\necho lost\n");
  repo.git("add tool");
  repo.git("commit -q -m tool");
  const std::string lost = testing::trimmed(repo.git("rev-parse HEAD:tool"));
  // A fresh commit leaves loose objects, stored in a directory named by the first two hex digits
  // of the id, with the remaining digits as the file name. This deletes the blob of tool and
  // leaves the tree that names it intact.
  std::filesystem::remove(repo / (".git/objects/" + lost.substr(0, 2) + "/" + lost.substr(2)));
  repo.write("src/a.py", "changed in the work tree only\n");
  for (const bool prepared : {false, true}) {
    resource::BudgetHandle run = resource::RunBudget::unbounded();
    run->set_blob_reader(std::make_shared<source::SourceReader>(repo.path(), "HEAD"));
    // prepare_repository_files takes no budget argument, so the scope has to be open before it is
    // called.
    resource::BudgetScope scope(run);
    if (prepared) prepare_repository_files(repo.path(), {});
    std::vector<std::string> listed = list_repository_files(repo.path(), ExcludedSet({repo / "src/b.py"}), {}, *run);
    // gone.py appears here, unlike in the index listing, because HEAD still holds it. The
    // uncommitted edit to src/a.py does not matter either.
    EXPECT_EQ(relative(repo, listed), (std::vector<std::string>{"edge.py", "gone.py", "run", "src/a.py"})) << prepared;
    EXPECT_EQ(run->limited_files(), (std::vector<resource::LimitedFile>{{"big.py", LimitReason::FileTooLarge}}));
    // The next listing uses another path filter, so the tree is prepared again with that same
    // filter.
    if (prepared) prepare_repository_files(repo.path(), {"src"});
    listed = list_repository_files(repo.path(), ExcludedSet({repo / "big.py"}), {"src"}, *run);
    EXPECT_EQ(relative(repo, listed), (std::vector<std::string>{"src/a.py", "src/b.py"})) << prepared;
    EXPECT_FALSE(run->reasons().contains(LimitReason::ReadFailed)) << prepared;
  }
}

TEST_F(IndexedRepo, FailedRevisionListingRecordsItsReason) {
  struct Case {
    std::string revision;
    uint64_t timeout;
    LimitReason reason;
  };
  // The unknown revision has time enough and fails by itself, while a timeout of 0 has run out
  // before git can answer. Comparing the whole set of reasons shows that neither failure is also
  // recorded as the other.
  for (const Case& c : {Case{"no-such-revision", 60, LimitReason::ReadFailed}, Case{"HEAD", 0, LimitReason::Deadline}}) {
    resource::BudgetHandle run = resource::RunBudget::unbounded();
    run->set_blob_reader(std::make_shared<source::SourceReader>(repo.path(), c.revision));
    resource::BudgetScope scope(run);
    resource::RequestTimeoutScope timeout(c.timeout);
    EXPECT_TRUE(list_repository_files(repo.path(), {}, {}, *run).empty());
    EXPECT_EQ(run->reasons(), std::set<LimitReason>{c.reason}) << c.revision;
  }
}

TEST(CandidateWalk, OutsideGitSkipsGeneratedAndHiddenDirectories) {
  TempDir root;
  for (const char* file : {"b.py", "a.py", "node_modules/m.js", "__pycache__/c.py", ".hidden/h.py", "sub/.env",
                           ".env", "sub/deep/d.py", "sub/credentials.py"})
    root.write(file, "x = 1\n");
  root.write("sub/id_rsa", "#!/bin/sh\n");
  root.write(".gitignore", "sub/deep/\n");
  symlink((root / "a.py").c_str(), (root / "link.py").c_str());
  resource::BudgetHandle budget = resource::RunBudget::unbounded();
  std::vector<std::string> listed = list_repository_files(root.path(), {}, {}, *budget);
  // Hidden files are listed, but hidden directories are not entered. sub/deep/ is left out through
  // .gitignore even without a repository, sub/id_rsa is withheld despite its shebang, and the walk
  // does not list the symbolic link.
  EXPECT_EQ(relative(root, listed), (std::vector<std::string>{".env", ".gitignore", "a.py", "b.py", "sub/.env", "sub/credentials.py"}));
  // A filter that climbs out of the root, or is just a slash, adds nothing and does not widen the
  // listing to the whole root.
  EXPECT_EQ(relative(root, list_repository_files(root.path(), {}, {"sub", "../x", "/"}, *budget)),
            (std::vector<std::string>{"sub/.env", "sub/credentials.py"}));
  EXPECT_TRUE(budget->reasons().empty());
}

TEST(CandidateWalk, StopsAtItsLimitAndRecordsIt) {
  TempDir root;
  // The inclusive bound creates one file more than the limit. Counting from 100000 keeps the
  // numbers equally long, so name order is numeric order and the last file is the one cut.
  for (size_t i = 0; i <= kWalkLimit; ++i) root.write("f" + std::to_string(100000 + i) + ".py", "");
  resource::BudgetHandle budget = resource::RunBudget::unbounded();
  std::vector<std::string> listed = list_repository_files(root.path(), {}, {}, *budget);
  EXPECT_EQ(listed.size(), kWalkLimit);
  EXPECT_EQ(relative_path(root.path(), listed.back()), "f" + std::to_string(100000 + kWalkLimit - 1) + ".py");
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::CandidateLimit});
}

TEST(CandidateAdmission, EntryTests) {
  TempDir outside;
  outside.write("o.py", "x\n");
  GitRepo repo;
  repo.write("in.py", "x\n");
  repo.write("script", "#!/usr/bin/env bash\necho\n");
  repo.write("plain", "just words\n");
  repo.write("dir.py/inner.txt", "x\n");
  for (const char* file : {"chart/templates/_helpers.tpl", "report.Rmd", "build.nims", "rules.mak", "config.make"})
    repo.write(file, "x\n");
  // A link is judged by where it leads: a target inside the repository is admitted, while one
  // outside it, or one that does not exist, is refused.
  symlink((repo / "in.py").c_str(), (repo / "inside_link.py").c_str());
  symlink((outside / "o.py").c_str(), (repo / "outside_link.py").c_str());
  symlink((repo / "missing.py").c_str(), (repo / "dangling.py").c_str());
  resource::BudgetHandle budget = resource::RunBudget::unbounded();
  struct Case {
    const char* path;
    bool admitted;
  };
  // script and plain both lack an extension, so the shebang alone separates them. dir.py has a
  // good extension but is a directory.
  for (const Case& c : {Case{"in.py", true}, Case{"inside_link.py", true}, Case{"outside_link.py", false},
                        Case{"dangling.py", false}, Case{"missing.py", false}, Case{"script", true},
                        Case{"plain", false}, Case{"dir.py", false}, Case{"chart/templates/_helpers.tpl", true},
                        Case{"report.Rmd", true}, Case{"build.nims", true}, Case{"rules.mak", true},
                        Case{"config.make", true}})
    EXPECT_EQ(admit_entry(repo / c.path, AdmissionRoot(repo.path()), {}, *budget), c.admitted) << c.path;
  EXPECT_TRUE(budget->limited_files().empty());
  // The root itself becomes an empty string, a path outside the root comes back unchanged, and
  // doubled slashes and dot segments are removed before the prefix is cut.
  EXPECT_EQ(relative_path(repo.path(), repo.path()), "");
  EXPECT_EQ(relative_path("/repo", "/elsewhere/x.py"), "/elsewhere/x.py");
  EXPECT_EQ(relative_path("/repo/", "/repo//a/./b.py"), "a/b.py");
  // A trailing dot counts as an extension, but the leading dot of a hidden file does not.
  EXPECT_TRUE(has_extension("a/x.") && has_extension("a.b.c") && !has_extension(".bashrc") && !has_extension("Makefile"));
}

}  // namespace
}  // namespace tavolin::candidate_files
