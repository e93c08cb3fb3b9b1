/*
 * Pins down how fragments are indexed by lowercased, root-relative path and how names and paths
 * written in source are turned into weighted links. The tests build a FileIndex from a fragment
 * list and an optional root, pass it with a source fragment to one of the link functions, and read
 * the resulting EdgeMap back. A link ends at one representative fragment per file and is also
 * stored in reverse with a scaled weight. While a SharedFileIndex lives, asking for the same list
 * and root returns its tables instead of new ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "edge_test_support.hpp"
#include "edges/file_index.hpp"

namespace tavolin::edges::base {
namespace {

using testing::fid;
using testing::fragment;

std::vector<types::FragmentId> targets_of(const EdgeMap& map, const types::FragmentId& source) {
  std::vector<types::FragmentId> out;
  map.for_each([&](const types::FragmentId& from, const types::FragmentId& target, double) {
    if (from == source) out.push_back(target);
  });
  // Sorting makes the expectations independent of the order in which the map visits its pairs.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<types::Fragment> files(std::initializer_list<const char*> paths) {
  std::vector<types::Fragment> out;
  for (const char* p : paths) out.push_back(fragment(p, 1, 5, 10));
  return out;
}

TEST(FileIndex, EntriesComponentsAndNames) {
  // Both fragments belong to one file; the second, with 20 against 10 as last argument, becomes
  // its representative.
  std::vector<types::Fragment> fragments = {fragment("/r/A/a/X.py", 1, 5, 10), fragment("/r/A/a/X.py", 6, 9, 20),
                                            fragment("/other/b.py", 1, 2, 1)};
  FileIndex index = build_file_index(fragments, "/r");
  ASSERT_EQ(index.entries.size(), 2u);
  // The root "/r" is cut off and the rest lowercased; a path outside the root keeps its full form,
  // as entry 1 shows.
  EXPECT_EQ(index.entries[0].path, "a/a/x.py");
  EXPECT_EQ(index.entries[0].id, fid("/r/A/a/X.py", 6, 9));
  EXPECT_EQ(index.entries[1].path, "/other/b.py");
  // The path a/a/x.py has the component "a" twice, yet its entry is listed once.
  EXPECT_EQ(index.entries_by_component.at("a"), std::vector<uint32_t>{0});
  EXPECT_EQ(index.entries_by_component.at("other"), std::vector<uint32_t>{1});
  // Two, because the name table counts both fragments of X.py, unlike entries, which has one row
  // per file.
  EXPECT_EQ(index.files_by_name.at("x.py").size(), 2u);
}

TEST(FileIndex, OneRunSharesOneIndexOfItsOwnFragmentsAndRoot) {
  std::vector<types::Fragment> fragments = {fragment("/r/A/x.py", 1, 5, 10), fragment("/r/b.py", 1, 2, 1)};
  std::vector<types::Fragment> others = {fragment("/r/c.py", 1, 5, 10)};
  // Built before any shared index exists, so it has tables of its own to compare against.
  const FileIndex alone = build_file_index(fragments, "/r");
  auto shared = std::make_unique<SharedFileIndex>(fragments, "/r");
  const FileIndex first = build_file_index(fragments, "/r");
  const FileIndex second = build_file_index(fragments, "/r");
  // Equal addresses show that both handles refer to the same tables, not to equal copies.
  EXPECT_EQ(&first.entries, &second.entries);
  EXPECT_NE(&first.entries, &alone.entries);
  ASSERT_EQ(first.entries.size(), alone.entries.size());
  for (size_t i = 0; i < alone.entries.size(); ++i) {
    EXPECT_EQ(first.entries[i].path, alone.entries[i].path);
    EXPECT_EQ(first.entries[i].id, alone.entries[i].id);
  }
  EXPECT_EQ(first.entries_by_component, alone.entries_by_component);
  // Another list or another root is not the run's: its own index, as without one.
  EXPECT_EQ(build_file_index(others, "/r").entries.at(0).path, "c.py");
  EXPECT_EQ(build_file_index(fragments, std::nullopt).entries.at(0).path, "/r/a/x.py");
  EXPECT_EQ(build_file_index(fragments, "/r/A").entries.at(0).path, "x.py");
  // Once the run's index is gone, each ask makes its own again; a handle kept keeps its tables.
  shared.reset();
  // The handle first still holds the old tables, so a new index cannot happen to land at their
  // address.
  EXPECT_NE(&build_file_index(fragments, "/r").entries, &first.entries);
  EXPECT_EQ(first.entries.at(0).path, "a/x.py");
  // Two runs over one list: the one that ends first leaves the other's index whole.
  auto run_a = std::make_unique<SharedFileIndex>(fragments, "/r");
  const SharedFileIndex run_b(fragments, "/r");
  const FileIndex from_a = build_file_index(fragments, "/r");
  run_a.reset();
  EXPECT_EQ(from_a.entries.at(0).path, "a/x.py");
  EXPECT_EQ(build_file_index(fragments, "/r").entries.at(1).path, "b.py");
  // With run_a gone, requests are served from the tables of run_b, the run still alive.
  EXPECT_EQ(&run_b.get().entries, &build_file_index(fragments, "/r").entries);
}

TEST(LinkByName, CaseFoldedNameLinksEveryMatchingFile) {
  std::vector<types::Fragment> fragments = files({"src/Utils.lua", "lib/utils.lua", "main.lua"});
  FileIndex index = build_file_index(fragments, std::nullopt);
  EdgeMap map;
  auto source = fid("main.lua", 1, 5);
  link_by_name(source, "UTILS.LUA", index, map, 0.5, 0.5);
  EXPECT_EQ(targets_of(map, source), (std::vector{fid("lib/utils.lua", 1, 5), fid("src/Utils.lua", 1, 5)}));
  // The reverse link carries the weight times the last argument: 0.5 * 0.5 = 0.25.
  EXPECT_EQ(map.weight(fid("lib/utils.lua", 1, 5), source).value(), 0.25);
}

TEST(LinkByName, NineMatchesAreTooGeneric) {
  std::vector<types::Fragment> fragments;
  for (int i = 0; i < 9; ++i) fragments.push_back(fragment("d" + std::to_string(i) + "/index.js", 1, 5, 10));
  fragments.push_back(fragment("web/index.js", 1, 5, 10));
  // The loop makes nine files and web/ a tenth; dropping d0 leaves nine, one too many for a bare
  // name.
  fragments.erase(fragments.begin());  // nine index.js files, one of them under web/
  FileIndex index = build_file_index(fragments, std::nullopt);
  auto source = fid("main.js");
  EdgeMap map;
  link_by_name(source, "index.js", index, map, 0.5, 1.0);
  EXPECT_TRUE(map.empty());
  // A directory in front of the name narrows the nine candidates to one, so the limit no longer
  // stops the link.
  link_by_name(source, "web/index.js", index, map, 0.5, 1.0);
  EXPECT_EQ(targets_of(map, source), std::vector{fid("web/index.js", 1, 5)});
}

TEST(LinkByName, DirectoryNameFallsBackToPathLookup) {
  std::vector<types::Fragment> fragments = files({"src/config/a.py", "src/config/b.py", "src/config/c.py", "x.py"});
  FileIndex index = build_file_index(fragments, std::nullopt);
  EdgeMap map;
  // No file is called "config", so the name is looked up as a path and reaches the three files
  // below that directory.
  link_by_name(fid("x.py", 1, 5), "config", index, map, 0.5, 1.0);
  EXPECT_EQ(targets_of(map, fid("x.py", 1, 5)).size(), 3u);
}

TEST(LinkByName, OwnRepresentativeIsNotLinkedButOtherFragmentsAre) {
  std::vector<types::Fragment> fragments = {fragment("a/only.py", 1, 9, 50), fragment("a/only.py", 10, 12, 5)};
  FileIndex index = build_file_index(fragments, std::nullopt);
  EdgeMap map;
  // The source is itself the representative of the only matching file, so linking would join it to
  // itself.
  link_by_name(fid("a/only.py", 1, 9), "only.py", index, map, 0.5, 1.0);
  EXPECT_TRUE(map.empty());
  link_by_name(fid("a/only.py", 10, 12), "only.py", index, map, 0.5, 1.0);
  EXPECT_EQ(targets_of(map, fid("a/only.py", 10, 12)), std::vector{fid("a/only.py", 1, 9)});
}

TEST(LinkByPath, SlashesTrimmedAndEveryPlacementMatches) {
  std::vector<types::Fragment> fragments =
      files({"src/config", "x/src/config", "src/config/a.yml", "y/src/config/b/c.yml", "src/configs/no.yml"});
  FileIndex index = build_file_index(fragments, std::nullopt);
  EdgeMap map;
  auto source = fid("main.py");
  link_by_path(source, "/src/config/", index, map, 0.5, 1.0);
  // The four are the two paths ending in src/config and the two with it as a leading or inner
  // part. Whole components are compared, which keeps src/configs out.
  EXPECT_EQ(targets_of(map, source).size(), 4u);
  EXPECT_FALSE(map.contains(source, fid("src/configs/no.yml", 1, 5)));
  EdgeMap none;
  link_by_path(source, "///", index, none, 0.5, 1.0);
  EXPECT_TRUE(none.empty());
}

TEST(LinkRelativePath, ResolvesFromTheFileThenTheRoot) {
  std::vector<types::Fragment> fragments = files({"/r/src/util.nim", "/r/src/app/main.nim", "/r/lib/x.h"});
  FileIndex index = build_file_index(fragments, "/r");
  std::vector<std::string_view> nim = {".nim"};
  EdgeMap map;
  auto main = fid("/r/src/app/main.nim", 1, 5);
  // Starting in src/app, "../util" gives src/util, and the suffix makes it src/util.nim.
  EXPECT_TRUE(link_relative_path(main, "../util", nim, index, map, 0.6, 0.5));
  EXPECT_EQ(targets_of(map, main), std::vector{fid("/r/src/util.nim", 1, 5)});
  EXPECT_TRUE(link_relative_path(main, "main", nim, index, map, 0.6, 0.5));  // its own file: no edge
  // Still the forward and reverse pair of the first call; true means that a file was found, not
  // that an edge was added.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_FALSE(link_relative_path(main, "missing", nim, index, map, 0.6, 0.5));
  std::vector<std::string_view> header = {"", ".h"};
  // Nothing matches under src/app, so the root is tried next, where lib/x fails and lib/x.h is
  // found.
  EXPECT_TRUE(link_relative_path(main, "lib/x", header, index, map, 0.6, 0.5));
}

TEST(JoinRelative, CandidatesInOrderWithoutRepeats) {
  std::vector<std::string_view> header = {"", ".h"};
  EXPECT_EQ(join_relative("a/b.c", "lib/x", header), (std::vector<std::string>{"a/lib/x", "a/lib/x.h", "lib/x", "lib/x.h"}));
  std::vector<std::string_view> nim = {".nim"};
  // From the root, "../util" would climb out, so that candidate is dropped and one remains.
  EXPECT_EQ(join_relative("src/app/main.nim", "../util", nim), std::vector<std::string>{"src/util.nim"});
  // The blanks are trimmed, and since b.c lies at the root both starting points give the same
  // paths, kept once.
  EXPECT_EQ(join_relative("b.c", " x ", header), (std::vector<std::string>{"x", "x.h"}));
  // A leading slash means the root only, so no candidate under a/ appears, and the "." component
  // vanishes.
  EXPECT_EQ(join_relative("a/b.c", "/inc/./y", header), (std::vector<std::string>{"inc/y", "inc/y.h"}));
  // One directory deep, two steps up leave the root from either starting point.
  EXPECT_TRUE(join_relative("a/b.c", "../../x", header).empty());
  // Candidates are made per suffix, so an empty list gives none; the bare path needs an explicit
  // "" suffix.
  EXPECT_TRUE(join_relative("a/b.c", "x", {}).empty());
}

}  // namespace
}  // namespace tavolin::edges::base
