/*
 * Checks how Makefiles and CMake files are recognised, which names are read out of their text, and
 * how those names become weighted links to other files. The build tests pass fragments through the
 * builder and look up the weight of a pair of fragment ids in the resulting map, where a link is
 * stored in both directions with a lower weight on the way back. The discover test works on paths
 * and a content cache instead of fragments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edges/config_edges/build_system.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::config_edges::build_system {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using types::Fragment;

const Root kRoot = std::string_view("/r");

TEST(BuildFiles, Recognition) {
  for (const char* path : {"/r/Makefile", "/r/GNUmakefile", "/r/rules.mk", "/r/build.MAK", "/r/common.make"})
    EXPECT_TRUE(is_makefile(path)) << path;
  EXPECT_TRUE(is_cmake_file("/r/CMakeLists.txt"));
  EXPECT_TRUE(is_cmake_file("/r/cmake/toolchain.CMake"));
  EXPECT_FALSE(is_cmake_file("/r/cmakelists.txt"));
  // The extension of a build file is matched without regard to case, but the name CMakeLists.txt
  // is not, and a path that ends in a slash names no file.
  for (const char* path : {"/r/cmakelists.txt", "/r/Makefile.am", "/r/make", "/r/"}) EXPECT_FALSE(is_build_file(path)) << path;
  EXPECT_TRUE(is_build_file("/r/CMakeLists.txt"));
}

TEST(BuildReferences, EachDialect) {
  struct Case {
    std::string path;
    std::string text;
    References expected;
  };
  // A CMake argument is kept whole, as "Foo OPTIONAL" shows, and dropped when it starts with a
  // variable; a variable further in, as in config/$(ARCH).mk, stays. CMake source names are found
  // in comments too, and config.h.in yields config.h. In a Makefile the prerequisites of a rule
  // are not read, so "app: main.c lib.h" gives nothing, while the recipe lines are.
  std::vector<Case> cases = {
      {"/r/CMakeLists.txt", "include(Foo OPTIONAL)\nadd_subdirectory(src)\nadd_subdirectory(${X}/y)\ninclude( $ENV )",
       {"Foo OPTIONAL", "src"}},
      {"/r/CMakeLists.txt", "# main.c\nset(S \"util.cpp\" x.CPP config.h.in)\nproject_include (cmake/a.cmake)",
       {"main.c", "util.cpp", "config.h", "cmake/a.cmake"}},
      {"/r/Makefile", "-include $(DEPS) local.mk\ninclude config/$(ARCH).mk\nmain: main.c\n\tcc -c main.c util.c\n",
       {"local.mk", "config/$(ARCH).mk", "main.c", "util.c"}},
      {"/r/Makefile", "app: main.c lib.h\n", {}},
      {"/r/gen.mk", "\tbash scripts/gen.sh\n", {"gen.sh"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_build_refs(c.path, c.text), c.expected) << c.text;
}

TEST(BuildSystemBuild, NamesLinkTheirFilesFromEachFragment) {
  Fragment cmake = code("/r/CMakeLists.txt", 1, 2, "add_subdirectory(src)\nadd_executable(app main.c)");
  Fragment under_a = code("/r/src/a.c", 1, 1, "int a;");
  Fragment under_b = code("/r/src/b.c", 1, 1, "int b;");
  Fragment main_c = code("/r/app/main.c", 1, 1, "int main;");
  Fragment make_first = code("/r/Makefile", 1, 2, "all:\n\tcc main.c");
  Fragment make_second = code("/r/Makefile", 3, 4, "x:\n\tcc main.c main.c");
  EdgeMap map = BuildSystemEdgeBuilder().build(
      std::vector<Fragment>{cmake, under_a, under_b, main_c, make_first, make_second}, kRoot);
  EXPECT_EQ(weight_of(map, cmake.id, under_a.id), 0.6);
  EXPECT_EQ(weight_of(map, under_a.id, cmake.id), 0.6 * 0.35);
  EXPECT_EQ(weight_of(map, cmake.id, under_b.id), 0.6);
  EXPECT_EQ(weight_of(map, cmake.id, main_c.id), 0.6);
  EXPECT_EQ(weight_of(map, make_first.id, main_c.id), 0.6);
  EXPECT_EQ(weight_of(map, make_second.id, main_c.id), 0.6);
  // Three links from the CMake file and one from each Makefile fragment make five, stored both
  // ways. The second Makefile fragment names main.c twice and still adds one link.
  EXPECT_EQ(map.size(), 10u);
  EXPECT_TRUE(BuildSystemEdgeBuilder().build(std::vector<Fragment>{under_a, main_c}, kRoot).empty());
}

TEST(BuildSystemBuild, ANameMatchingNineFilesLinksNothing) {
  std::vector<Fragment> fs = {code("/r/Makefile", 1, 1, "\tcc util.c")};
  for (int i = 0; i < 9; ++i) fs.push_back(code("/r/m" + std::to_string(i) + "/util.c", 1, 1, "x"));
  EXPECT_TRUE(BuildSystemEdgeBuilder().build(fs, kRoot).empty());
  // With eight matches left the name links again: eight links both ways make 16 entries. One match
  // more removes them all, not just the ninth.
  fs.pop_back();
  EXPECT_EQ(BuildSystemEdgeBuilder().build(fs, kRoot).size(), 16u);
}

TEST(BuildSystemDiscover, NamesTheFilesChangedBuildFilesMention) {
  // The cache has no text for missing.mk, which then adds nothing and does not stop the other
  // changed file from being read.
  MapCache cache{{"/r/Makefile", "gen:\n\tbash scripts/gen.sh\n"}};
  std::vector<std::string> candidates = {"/r/scripts/gen.sh", "/r/scripts/other.sh", "/r/Makefile"};
  EXPECT_EQ(paths_of(BuildSystemEdgeBuilder().discover(entries({"/r/Makefile", "/r/missing.mk"}), entries(candidates),
                                                       kRoot, cache)),
            (std::vector<std::string>{"/r/scripts/gen.sh"}));
  EXPECT_TRUE(BuildSystemEdgeBuilder().discover(entries({"/r/a.c"}), entries(candidates), kRoot, cache).empty());
}

}  // namespace
}  // namespace tavolin::edges::config_edges::build_system
