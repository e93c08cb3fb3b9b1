// The Bazel builder: labels, loads and srcs lists of build files, and the
// names its discover step follows both ways.
#include <gtest/gtest.h>

#include "edges/semantic/bazel.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::testing {
namespace {

using namespace semantic::bazel;
using semantic::NameSet;

// One build file and the single file it should link to. The forward weight tells which route made
// the link: 0.55 for srcs, 0.6 for a load by file name, 0.65 for a package label.
struct LinkCase {
  const char* what;
  std::string build_path;
  std::string build_text;
  std::string target_path;  // empty: the build fragment links nothing
  double forward;
};

TEST(BazelEdges, LabelsLoadsAndSources) {
  // Where two routes reach one file the larger weight stays, so the load written as a full label
  // gives 0.65 and not 0.6. Labels without a package, //:lib and :lib, link nothing, and neither
  // do hdrs.
  const LinkCase cases[] = {
      {"srcs list", "pkg/BUILD", "py_library(\n  srcs = [\"a.py\", \"b.py\"],\n)\n", "pkg/a.py", 0.55},
      {"srcs list over lines", "pkg/BUILD", "srcs = [\n  \"x.py\",\n  \"a.py\",\n]\n", "pkg/a.py", 0.55},
      {"top-level srcs reach any such file", "BUILD", "srcs = [\"a.py\"]\n", "pkg/a.py", 0.55},
      {"hdrs outside srcs", "pkg/BUILD", "hdrs = [\"a.py\"]\n", "", 0},
      {"package label", "app/BUILD", "deps = [\"//pkg:lib\"]\n", "pkg/BUILD", 0.65},
      {"external label", "app/BUILD", "deps = [\"@ext//pkg:lib\"]\n", "pkg/BUILD", 0.65},
      {"label without colon", "app/BUILD", "deps = [\"//pkg\"]\n", "pkg/BUILD", 0.65},
      {"root and local labels", "app/BUILD", "deps = [\"//:lib\", \":lib\"]\n", "", 0},
      {"load by file name", "app/BUILD.bazel", "load(\":defs.bzl\", \"rule\")\n", "tools/defs.bzl", 0.6},
      {"a load label is a label too", "app/BUILD.bazel", "load(\"//tools:defs.bzl\", \"r\")\n", "tools/defs.bzl", 0.65},
      {"load in any case", "app/BUILD.bazel", "load(\":DEFS.bzl\", \"rule\")\n", "tools/defs.bzl", 0.6},
  };
  for (const LinkCase& c : cases) {
    auto build = code(c.build_path, 1, 4, c.build_text);
    std::vector<types::Fragment> all{build, code("pkg/BUILD", 1, 1, "x", 5), code("pkg/a.py", 1, 2, "x = 1\n", 3),
                                     code("tools/defs.bzl", 1, 2, "def rule(): pass\n")};
    // When the case is about pkg/BUILD itself, the stock fragment of that path is taken out so
    // that the path occurs once. The index relies on the build file being first in the list.
    if (c.build_path == "pkg/BUILD") all.erase(all.begin() + 1);
    const EdgeMap map = BazelEdgeBuilder().build(all, std::string_view("/r"));
    if (c.target_path.empty()) {
      EXPECT_TRUE(map.empty()) << c.what;
      continue;
    }
    // The target has to be one of the listed paths, since the search result is dereferenced
    // unchecked.
    const auto& target = *std::find_if(all.begin(), all.end(), [&](auto& f) { return f.id.path_view() == c.target_path; });
    EXPECT_EQ(weight_of(map, build.id, target.id), c.forward) << c.what;
    // The way back weighs 0.4 of the way out, 0.65 * 0.4 = 0.26 for a label.
    EXPECT_EQ(weight_of(map, target.id, build.id), c.forward * 0.4) << c.what;
  }
}

// No file is called macros.bzl, so the first load settles for the file whose stem is macros. The
// second finds neither name nor stem, and its package gen leads to rules.py.
TEST(BazelEdges, LoadsFallBackToTheStemThenThePackage) {
  auto build = code("app/BUILD", 1, 1, "load(\":macros.bzl\", \"m\")\nload(\"@x//gen:none.bzl\", \"n\")\n");
  auto macros = code("tools/macros", 1, 1, "m = 1");
  auto gen = code("gen/rules.py", 1, 1, "n = 1");
  std::vector<types::Fragment> all{build, macros, gen};
  const EdgeMap map = BazelEdgeBuilder().build(all, std::string_view("/r"));
  EXPECT_EQ(weight_of(map, build.id, macros.id), 0.6);
  EXPECT_EQ(weight_of(map, build.id, gen.id), 0.65);  // the load's label route
}

// The name build in lower case is not a build file, so its srcs text is not read.
TEST(BazelEdges, NoBuildFileNoEdges) {
  std::vector<types::Fragment> all{code("pkg/build", 1, 1, "srcs = [\"a.py\"]"), code("pkg/a.py", 1, 1, "x")};
  EXPECT_TRUE(BazelEdgeBuilder().build(all, std::string_view("/r")).empty());
}

TEST(BazelEdges, FileTestsAndTextHelpers) {
  // BUILD and WORKSPACE are matched with case, but the .bzl extension is not. A file called just
  // .bzl has no extension and is refused.
  for (const char* path : {"BUILD", "a/BUILD.bazel", "WORKSPACE", "x/WORKSPACE.bazel", "defs.BZL", "MODULE.bazel"})
    EXPECT_TRUE(is_bazel_file(path)) << path;
  for (const char* path : {"build", "a/Build", "defs.py", ".bzl"}) EXPECT_FALSE(is_bazel_file(path)) << path;

  // The package is what stands between the double slash and the colon, with the repository name
  // dropped. An empty package counts as none.
  EXPECT_EQ(label_package("//pkg:lib"), "pkg");
  EXPECT_EQ(label_package("@repo//pkg/sub:lib"), "pkg/sub");
  EXPECT_EQ(label_package("//pkg/sub"), "pkg/sub");
  EXPECT_EQ(label_package("//:lib"), std::nullopt);
  EXPECT_EQ(label_package("@repo"), std::nullopt);
  // The name is the last piece after a colon or slash, in lower case; a trailing slash is ignored.
  EXPECT_EQ(load_file_name("//tools:Defs.bzl"), "defs.bzl");
  EXPECT_EQ(load_file_name("tools/build/"), "build");

  // The list ends at its closing bracket, so hdrs and the stray c.cc are left out. A glob pattern
  // is taken as plain text, without being expanded.
  EXPECT_EQ(extract_src_files("srcs = glob([\"*.py\"]),\nhdrs = [\"a.h\"]\n"), (NameSet{"*.py"}));
  EXPECT_EQ(extract_src_files("srcs = [\r\n\"a.cc\",\r\n\"b.cc\"]\n\"c.cc\"\n"), (NameSet{"a.cc", "b.cc"}));
  // The second load has no symbol after its label and is not taken.
  EXPECT_EQ(extract_loads("load(\"//a:b.bzl\", \"x\")\nload(\"//c:d.bzl\")\n"), (NameSet{"//a:b.bzl"}));
  // A label needs the double slash, so the local :x is not one.
  EXPECT_EQ(extract_labels("deps = [\":x\", \"//a:b\", \"@r//c\"]"), (NameSet{"//a:b", "@r//c"}));
  EXPECT_EQ(semantic_category(), "semantic");
  EXPECT_EQ(BazelEdgeBuilder().category(), "semantic");
}

TEST(BazelDiscovery, ForwardAndReverseNames) {
  MapCache cache{{"/r/pkg/BUILD", "deps = [\"//lib:core\"]\nsrcs = [\"main.cc\"]\n"},
                 {"/r/app/BUILD", "load(\"//tools:defs.bzl\", \"r\")\n"},
                 {"/r/tools/defs.bzl", "def r(): pass\n"}};
  // Neither a build file nor a .bzl file has changed, so the BUILD candidate is not found.
  const auto none = BazelEdgeBuilder().discover(entries({"/r/pkg/a.py"}), entries({"/r/x/BUILD"}), "/r", cache);
  EXPECT_TRUE(none.empty());

  // core.cc is found through the label //lib:core and main.cc through srcs. other/build is found
  // as well, although is_bazel_file refuses that spelling, and the changed file itself is not.
  const auto forward = BazelEdgeBuilder().discover(
      entries({"/r/pkg/BUILD"}), entries({"/r/pkg/BUILD", "/r/other/build", "/r/lib/core.cc", "/r/pkg/main.cc", "/r/q.cc"}),
      "/r", cache);
  EXPECT_EQ(paths_of(forward), (std::vector<std::string>{"/r/other/build", "/r/lib/core.cc", "/r/pkg/main.cc"}));

  // The reverse way goes from a changed .bzl file to build files. web/BUILD is found without any
  // text in the cache, so a candidate need not be seen to load the file.
  const auto reverse = BazelEdgeBuilder().discover(entries({"/r/tools/defs.bzl"}),
                                                   entries({"/r/app/BUILD", "/r/web/BUILD", "/r/web/x.py"}), "/r", cache);
  EXPECT_EQ(paths_of(reverse), (std::vector<std::string>{"/r/app/BUILD", "/r/web/BUILD"}));
}

}  // namespace
}  // namespace tavolin::edges::testing
