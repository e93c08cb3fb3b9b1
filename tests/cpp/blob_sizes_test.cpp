// The blob size tables: a table reads back exactly what was written and only
// for its own root, a damaged one is absent, and a listing that leans on a
// table still gives git's own sizes after the tree moves on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "git/blob_sizes.hpp"
#include "git/queries.hpp"
#include "git_fixture.hpp"
#include "scoped_env.hpp"
#include "source/source_reader.hpp"

namespace tavolin::git {
namespace {

using test_support::ScopedEnv;
using testing::GitRepo;
using testing::TempDir;
using testing::trimmed;

const std::string kOidA(40, 'a');
const std::string kOidB = std::string(63, '0') + "f";

TEST(BlobSizeTables, ReadBackOnlyWholeAndForTheirRoot) {
  const std::string table = encode_blob_sizes("/r", {{kOidA, 0}, {kOidB, 123456789012}});
  const std::optional<SizeEntries> read = decode_blob_sizes(table, "/r");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (SizeEntries{{kOidA, 0}, {kOidB, 123456789012}}));
  EXPECT_TRUE(decode_blob_sizes(encode_blob_sizes("/r", {}), "/r"));

  EXPECT_FALSE(decode_blob_sizes(table, "/r2"));
  EXPECT_FALSE(decode_blob_sizes(table, "/"));
  EXPECT_FALSE(decode_blob_sizes(table + "x", "/r"));
  for (size_t cut = 0; cut < table.size(); ++cut) EXPECT_FALSE(decode_blob_sizes(table.substr(0, cut), "/r")) << cut;
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"TVBS1", "TVBS2"},       {kOidA + " 0", std::string(40, 'A') + " 0"}, {kOidA + " 0", kOidA + " 00"},
      {kOidA + " 0", kOidA + " -1"}, {std::string("\0" "2\n", 3), std::string("\0" "3\n", 3)}, {kOidA, kOidA.substr(1)},
  };
  for (const auto& [from, to] : damaged) {
    std::string bad = table;
    const size_t at = bad.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bad.replace(at, from.size(), to);
    EXPECT_FALSE(decode_blob_sizes(bad, "/r")) << to;
  }
}

std::vector<std::tuple<std::string, std::string, uint64_t>> rows_of(const GitRepo& repo) {
  const source::SourceReader reader(repo.path(), "HEAD");
  auto listed = ls_tree_sizes(&reader, {});
  EXPECT_TRUE(listed.ok());
  std::vector<std::tuple<std::string, std::string, uint64_t>> rows;
  if (!listed.ok()) return rows;
  for (const LsTreeEntry& entry : *listed.value()) rows.emplace_back(entry.path, entry.oid, entry.size);
  return rows;
}

// The second listing takes every size from the first one's table; after a
// commit the new and changed blobs are asked of git, and a blob git lost
// is never taken for present.
TEST(BlobSizeTables, AListingGivesGitsSizesAsTheTreeMovesOn) {
  TempDir cache;
  ScopedEnv cache_dir("TAVOLIN_TOKEN_CACHE_DIR", cache.path().c_str());
  GitRepo repo;
  for (int i = 0; i < 40; ++i) repo.write("d/f" + std::to_string(i) + ".txt", std::string(i * 3, 'x'));
  repo.write("lost.txt", "only here\n");
  repo.commit("base");
  const std::string lost = trimmed(repo.git("rev-parse HEAD:lost.txt"));
  std::filesystem::remove(repo / (".git/objects/" + lost.substr(0, 2) + "/" + lost.substr(2)));

  EXPECT_EQ(rows_of(repo), sized_listing(repo));
  EXPECT_FALSE(KnownSizes::load(repo.path()).empty());
  EXPECT_FALSE(KnownSizes::load(repo.path()).find(lost));
  EXPECT_EQ(rows_of(repo), sized_listing(repo));

  repo.write("d/f1.txt", "grown to another size\n");
  repo.write("d/new.txt", "a new blob\n");
  repo.commit("next");
  EXPECT_EQ(rows_of(repo), sized_listing(repo));
  EXPECT_EQ(KnownSizes::load(repo.path()).find(trimmed(repo.git("rev-parse HEAD:d/new.txt"))), 11u);
}

}  // namespace
}  // namespace tavolin::git
