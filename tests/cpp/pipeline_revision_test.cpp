/*
 * Checks how a diff range is read in two places: open_revision_reader picks the revision whose
 * files are read, and resolve_provenance_input records the base and head. In both, a range with
 * two sides points at a commit, while a single revision or no range means the working tree.
 */
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "pipeline/revision.hpp"

namespace tavolin::pipeline {
namespace {

using testing::GitRepo;

TEST(RevisionReader, OnlyTwoSidedRangesReadARevision) {
  GitRepo repo;
  source::ReaderHandle reader = open_revision_reader(repo.path(), std::string("main..feature"));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->revision, "feature");
  EXPECT_EQ(reader->root, repo.path());
  // An empty right side stands for HEAD, with three dots as with two.
  EXPECT_EQ(open_revision_reader(repo.path(), std::string("main..."))->revision, "HEAD");
  EXPECT_EQ(open_revision_reader(repo.path(), std::string("main")), nullptr);
  EXPECT_EQ(open_revision_reader(repo.path(), std::nullopt), nullptr);
}

TEST(ProvenanceInput, SidesResolvedOrKeptAsWritten) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  const std::string first = repo.commit("first");
  repo.git("branch feature");
  const effective_config::EffectiveConfig config;

  ProvenanceRequest two = resolve_provenance_input(repo.path(), std::string("main..feature"), config);
  EXPECT_EQ(two.input.diff_range, "main..feature");
  EXPECT_EQ(two.input.base, first);
  EXPECT_EQ(two.input.head, first);
  EXPECT_FALSE(two.input.working_tree);

  EXPECT_EQ(resolve_provenance_input(repo.path(), std::string("main..abc123"), config).input.head, "abc123");
  // Neither abc123 nor feature-x names a commit here. The first has the form of an abbreviated
  // object id and is kept as written; the second is dropped.
  EXPECT_EQ(resolve_provenance_input(repo.path(), std::string("main..feature-x"), config).input.head, std::nullopt);

  ProvenanceRequest one = resolve_provenance_input(repo.path(), std::string("main"), config);
  EXPECT_EQ(one.input.base, first);
  EXPECT_EQ(one.input.head, std::nullopt);
  EXPECT_TRUE(one.input.working_tree);

  ProvenanceRequest tree = resolve_provenance_input(repo.path(), std::nullopt, config);
  // Without a range the base is the current commit.
  EXPECT_EQ(tree.input.base, first);
  EXPECT_EQ(tree.input.diff_range, std::nullopt);
  EXPECT_TRUE(tree.input.working_tree);
}

}  // namespace
}  // namespace tavolin::pipeline
