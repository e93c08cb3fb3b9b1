// The Nix builder: relative imports, callPackage and "./" paths.
#include <gtest/gtest.h>

#include "edges/semantic/nix.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::nix;
using semantic::NameSet;
using testing::discovered;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

TEST(NixEdges, ImportPaths) {
  EXPECT_TRUE(is_nix_file("pkgs/A.NIX"));
  EXPECT_FALSE(is_nix_file("pkgs/default"));
  struct Case {
    const char* text;
    NameSet paths;
  };
  // Angle-bracket paths and parenthesised expressions name no local file and give nothing.
  // ../lib/x.nix gives two entries because the scan for "./" also hits at its second dot. That
  // same scan picks up bare and quoted paths that have no import in front, while an absolute path
  // is taken from the import operand.
  const Case cases[] = {
      {"import ./foo.nix;", {"./foo.nix"}},
      {"x = callPackage ./tools { };", {"./tools"}},
      {"import ../lib/x.nix", {"../lib/x.nix", "./lib/x.nix"}},
      {"import <nixpkgs> { }", {}},
      {"import (fetchTarball url)", {}},
      {"src = ./src;", {"./src"}},
      {"f = import /abs/path.nix;", {"/abs/path.nix"}},
      {"p = \"./quoted.nix\";", {"./quoted.nix"}},
      {"import ./.", {"./."}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_import_paths(c.text), c.paths) << c.text;
}

// Paths resolve against the directory of the fragment that holds them, and a directory such as
// ./tools stands for the default.nix inside it.
TEST(NixEdges, RelativeLinks) {
  auto a = fragment("/r/pkgs/a.nix", "{ }: {\n  foo = import ./foo.nix;\n  tools = callPackage ./tools { };\n}\n");
  auto foo = fragment("/r/pkgs/foo.nix", "{ }\n");
  auto tools = fragment("/r/pkgs/tools/default.nix", "{ }\n");
  auto root_tools = fragment("/r/tools/default.nix", "{ }\n");
  // The upper-case extension checks that such a file is still read as a source of links.
  auto upward = fragment("/r/pkgs/b.NIX", "import ../lib/x.nix\n");
  auto pkgs_lib = fragment("/r/pkgs/lib/x.nix", "{ }\n");
  auto lib = fragment("/r/lib/x.nix", "{ }\n");
  // From /r/pkgs, ./. is the directory itself, so both this fragment and own_default point at
  // /r/pkgs/default.nix.
  auto dir = fragment("/r/pkgs/dir.nix", "import ./.\n");
  auto own_default = fragment("/r/pkgs/default.nix", "import ./.\n");
  std::vector<types::Fragment> all{a, foo, tools, root_tools, upward, pkgs_lib, lib, dir, own_default};
  EdgeMap map = NixEdgeBuilder().build(all, kRoot);
  EXPECT_DOUBLE_EQ(weight(map, a, foo), 0.6);
  // The reverse edge is 0.4 of the forward one: 0.6 * 0.4 = 0.24.
  EXPECT_DOUBLE_EQ(weight(map, foo, a), 0.24);
  EXPECT_DOUBLE_EQ(weight(map, a, tools), 0.6);
  EXPECT_DOUBLE_EQ(weight(map, a, root_tools), 0.0);  // the fragment's own directory wins
  EXPECT_DOUBLE_EQ(weight(map, upward, lib), 0.6);       // ../lib/x.nix
  EXPECT_DOUBLE_EQ(weight(map, upward, pkgs_lib), 0.6);  // ./lib/x.nix, found inside the operand
  EXPECT_DOUBLE_EQ(weight(map, dir, own_default), 0.6);
  // This is just the way back from dir's import. The import in own_default resolves to its own
  // file and must not make a self edge.
  EXPECT_DOUBLE_EQ(weight(map, own_default, dir), 0.24);
  EXPECT_DOUBLE_EQ(weight(map, own_default, own_default), 0.0);

  // The text holds a valid import, so the empty map is due to the file's extension.
  std::vector<types::Fragment> no_nix{fragment("/r/a.txt", "import ./foo.nix")};
  EXPECT_TRUE(NixEdgeBuilder().build(no_nix, kRoot).empty());
}

TEST(NixEdges, DiscoverRelativeLoads) {
  // pkgs/foo.nix is taken ahead of foo.nix at the root because the changed file's directory comes
  // first. The tools directory is found through its default.nix.
  EXPECT_EQ(discovered(NixEdgeBuilder(), {"pkgs/a.nix"}, {"pkgs/foo.nix", "foo.nix", "pkgs/tools/default.nix"},
                       {{"pkgs/a.nix", "import ./Foo.nix\ncallPackage ./tools {}\nx = ./foo.nix;\n"}}),
            (std::vector<std::string>{"pkgs/foo.nix", "pkgs/tools/default.nix"}));
  // The first match is a changed file: nothing, though b.nix at the root would match later.
  EXPECT_EQ(discovered(NixEdgeBuilder(), {"pkgs/a.nix", "pkgs/b.nix"}, {"pkgs/b.nix", "b.nix"},
                       {{"pkgs/a.nix", "import ./b.nix"}, {"pkgs/b.nix", "{ }"}}),
            std::vector<std::string>{});
  EXPECT_TRUE(discovered(NixEdgeBuilder(), {"a.txt"}, {"foo.nix"}, {{"a.txt", "import ./foo.nix"}}).empty());
}

}  // namespace
}  // namespace tavolin::edges
