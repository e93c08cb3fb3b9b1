// The Nim builder: import lists, from-imports and includes by relative path,
// and calls of defined routines and types.
#include <gtest/gtest.h>

#include "edges/semantic/nim.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::nim;
using semantic::NameSet;
using testing::discovered;
using testing::expect_edges;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

// Extensions are compared without regard to case, and .nimble must not pass merely because it
// begins with .nim.
TEST(NimEdges, FilesAndImports) {
  for (const char* path : {"app.nim", "config.nims", "Main.NIM"}) EXPECT_TRUE(is_nim_file(path)) << path;
  EXPECT_FALSE(is_nim_file("app.nimble"));
  struct Case {
    const char* text;
    NameSet imports;
  };
  // Bracket groups are expanded against their prefix, so ./utils/[files, text] gives two paths,
  // and the "as" alias and trailing comments are cut. Modules under std/ and pkg/ are dropped, but
  // that test is case-sensitive, which is why Std/os survives. The operand has to start on the
  // line of the import keyword.
  const Case cases[] = {
      {"import os, strutils", {"os", "strutils"}},
      {"import std/[os, strutils], pkg/jester", {}},
      {"import ./utils/[files, text] as t, ../core", {"./utils/files", "./utils/text", "../core"}},
      {"import foo # note", {"foo"}},
      {"import\n  foo, bar", {}},
      {"from db/models import User", {"db/models"}},
      {"include lib/io", {"lib/io"}},
      {"import strutils except join", {"strutils except join"}},
      {"import Std/os", {"Std/os"}},
      {"  import a/[b, [c, d]], e", {"a/b", "a/[c", "a/d", "e"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_imports(c.text), c.imports) << c.text;
}

TEST(NimEdges, Definitions) {
  struct Case {
    const char* text;
    NameSet names;
  };
  // Type names come from the indented lines below a line holding just "type", so the one-line form
  // gives nothing. The export star is not part of the name, and a generic such as Box[T] is not
  // recorded.
  const Case cases[] = {
      {"proc parseConfig(p: string) =\nfunc f() =\ntemplate t() =\n", {"parseConfig", "f", "t"}},
      {"type\n  Name = object\n  Other* = object\n  Node = ref object\n", {"Name", "Other", "Node"}},
      {"type Name = object\n", {}},
      {"type\n  Box[T] = object\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_definitions(c.text), c.names) << c.text;
}

TEST(NimEdges, ImportsAndCalls) {
  auto main = fragment("/r/src/app/main.nim", "import ./utils/[files, text] as t, ../core\nimport os\n");
  auto files = fragment("/r/src/app/utils/files.nim", "discard\n");
  auto text = fragment("/r/src/app/utils/text.nim", "discard\n");
  auto core = fragment("/r/src/core.nim", "discard\n");
  auto root_os = fragment("/r/os.nim", "discard\n");
  auto defs = fragment("/r/src/defs.nim", "proc parseConfig(p: string) = discard\ntype\n  Table = object\n");
  auto upper = fragment("/r/src/upper.nim", "proc Ärger() = discard\n");
  // The call spells parseconfig in lower case while the definition is parseConfig, so a link here
  // shows that names are compared without case. newSeq has no definition among the fragments and
  // adds no edge.
  auto caller = fragment("/r/src/use.nim",
                         "let c = parseconfig(path)\nvar t: Table[string, int]\necho(x)\nlet s = newSeq[int]()\n"
                         "Ärger()\n");
  auto self_user = fragment("/r/src/self.nim", "proc parseConfig() = discard\nparseConfig()\n");
  std::vector<types::Fragment> all{main, files, text, core, root_os, defs, upper, caller, self_user};
  // When several rules link the same pair, the strongest weight is kept rather than a sum: 0.55
  // and 0.6 give 0.6. Ärger is a routine, yet its capital letter earns the 0.6 of a type use,
  // which also needs case handling beyond ASCII.
  EdgeMap map = expect_edges(NimEdgeBuilder(), all,
                             {{caller, defs, 0.6},  // parseconfig( at 0.55, Table[ at 0.6
                              {caller, upper, 0.6},
                              {caller, self_user, 0.55},
                              {self_user, defs, 0.0}});  // it defines parseConfig itself
  // From /r/src/app, ./utils/files leads to /r/src/app/utils/files.nim and ../core to
  // /r/src/core.nim, while plain os falls back to /r/os.nim at the root. The way back carries 0.4
  // of the forward weight, here 0.26.
  for (const auto* target : {&files, &text, &core, &root_os}) {
    EXPECT_DOUBLE_EQ(weight(map, main, *target), 0.65) << target->id.path_view();
    EXPECT_DOUBLE_EQ(weight(map, *target, main), 0.65 * 0.4);
  }

  // With no import between the two files, the call alone has to produce the link.
  auto only_fn = fragment("/r/src/fn.nim", "proc run() = discard\n");
  auto run_caller = fragment("/r/src/run.nim", "run()\n");
  std::vector<types::Fragment> pair{only_fn, run_caller};
  EXPECT_DOUBLE_EQ(weight(NimEdgeBuilder().build(pair, kRoot), run_caller, only_fn), 0.55);
  std::vector<types::Fragment> no_nim{fragment("/r/a.py", "import os\n")};
  EXPECT_TRUE(NimEdgeBuilder().build(no_nim, kRoot).empty());
}

// The importing file's directory is tried before the root: ./util from src/main.nim picks
// src/util.nim over util.nim. std/os asks for no file.
TEST(NimEdges, DiscoverRelativeImports) {
  EXPECT_EQ(discovered(NimEdgeBuilder(), {"src/main.nim"}, {"util.nim", "src/util.nim", "src/db/models.nim"},
                       {{"src/main.nim", "import ./util\nfrom db/models import User\nimport std/os\n"}}),
            (std::vector<std::string>{"src/util.nim", "src/db/models.nim"}));
  // The import resolves to src/util.nim, which is already among the changed files. The search ends
  // there and does not go on to util.nim at the root.
  EXPECT_EQ(discovered(NimEdgeBuilder(), {"src/main.nim", "src/util.nim"}, {"util.nim", "src/util.nim"},
                       {{"src/main.nim", "import ./util\n"}}),
            std::vector<std::string>{});
  EXPECT_TRUE(discovered(NimEdgeBuilder(), {"a.py"}, {"util.nim"}, {{"a.py", "import util"}}).empty());
}

}  // namespace
}  // namespace tavolin::edges
