// The OCaml builder: opens to module files and definitions, qualified names
// and identifiers.
#include <gtest/gtest.h>

#include "edges/semantic/ocaml.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::ocaml;
using semantic::NameSet;
using testing::discovered;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

// Extensions match without regard to case, and they must match whole: .mll is not taken for .ml.
TEST(OCamlEdges, FilesAndExtractors) {
  for (const char* path : {"main.ML", "intf.Mli"}) EXPECT_TRUE(is_ocaml_file(path)) << path;
  for (const char* path : {"dune", "a.mll"}) EXPECT_FALSE(is_ocaml_file(path)) << path;
  struct Case {
    const char* text;
    NameSet definitions;
  };
  // A definition may be indented, as helper is. The unit pattern in "let ()" binds no name, and
  // neither a type with a parameter in front nor a module type is recorded.
  const Case cases[] = {
      {"let rec loop x = x\n", {"rec"}},
      {"let () = main ()\n", {}},
      {"type 'a tree = Leaf\n", {}},
      {"module type S = sig end\n", {}},
      {"module Parser = struct end\nval parse : t\ntype token = int\n  let helper = 1\n", {"Parser", "parse", "token", "helper"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_definitions(c.text), c.definitions) << c.text;
  // An open counts when it is plain and names a capitalised module, so "open!", "let open" and the
  // lower-case name are passed over. An include is treated like an open.
  EXPECT_EQ(extract_opens("open Parser\nopen! Lexer\nlet open Ast in x\nopen lower\ninclude Base\n"),
            (NameSet{"Parser", "Base"}));
  EXPECT_EQ(extract_module_refs("List.map f (Foo.Bar.x)"), (NameSet{"List", "Foo"}));  // Bar is taken by Foo.Bar
}

TEST(OCamlEdges, OpensToFilesAndDefinitions) {
  auto app = fragment("/r/src/app.ml", "open Parser\nlet run () = parse_expr (List.map f xs)\n");
  // A second fragment of the same path, without the open. Links belong to the fragment whose text
  // holds the reference, so this one must not inherit the edge to defines.
  auto app_tail = fragment("/r/src/app.ml", "let x = 1\n", 10);
  auto parser_ml = fragment("/r/src/parser.ml", "open Parser\nlet parse_expr s = s\nlet more = 2\n");
  auto parser_mli = fragment("/r/lib/Parser.mli", "val parse_expr : string -> string\n");
  // Here parser.ml is a directory. The module is matched against the file name, inner.ml, so this
  // fragment stays unlinked.
  auto parser_dir = fragment("/r/parser.ml/inner.ml", "let y = 1\n");
  auto defines = fragment("/r/src/defs.ml", "module Parser = struct end\nlet list = []\n");
  // defs.ml defines list, which List.length would reach if names were just compared without case.
  // The module List defined in this fragment blocks that link.
  auto own_list = fragment("/r/src/own.ml", "module List = struct end\nlet z = List.length\n");
  std::vector<types::Fragment> all{app, app_tail, parser_ml, parser_mli, parser_dir, defines, own_list};
  EdgeMap map = OCamlEdgeBuilder().build(all, kRoot);
  // The file link of the open outweighs the identifier link, and the larger weight is kept.
  EXPECT_DOUBLE_EQ(weight(map, app, parser_ml), 0.65);  // file link, and parse_expr defined there
  EXPECT_DOUBLE_EQ(weight(map, parser_ml, app), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, app, parser_mli), 0.65);
  EXPECT_DOUBLE_EQ(weight(map, app, parser_dir), 0.0);
  EXPECT_DOUBLE_EQ(weight(map, app, defines), 0.65);  // module Parser: the name link of the open
  EXPECT_DOUBLE_EQ(weight(map, parser_ml, parser_mli), 0.65);  // its own file is skipped, not the interface
  EXPECT_DOUBLE_EQ(weight(map, parser_ml, parser_ml), 0.0);
  EXPECT_DOUBLE_EQ(weight(map, own_list, defines), 0.0);  // it defines List itself
  EXPECT_DOUBLE_EQ(weight(map, app_tail, defines), 0.0);
}

TEST(OCamlEdges, QualifiersIdentifiersAndTheFileCap) {
  auto user = fragment("/r/a.ml", "let f = List.map g xs\nlet h = parse_expr id\n");
  auto list = fragment("/r/b.ml", "let list = 1\n");
  auto parse = fragment("/r/c.ml", "let parse_expr = 1\nlet id = 2\n");
  std::vector<types::Fragment> all{user, list, parse};
  EdgeMap map = OCamlEdgeBuilder().build(all, kRoot);
  // List.map reaches "let list" because the qualifier is compared without case and need not be
  // defined as a module.
  EXPECT_DOUBLE_EQ(weight(map, user, list), 0.6);
  EXPECT_DOUBLE_EQ(weight(map, list, user), 0.6 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, user, parse), 0.55);

  auto opener = fragment("/r/main.ml", "open Parser\n");
  auto defines = fragment("/r/defs.ml", "type parser = int\n");
  std::vector<types::Fragment> crowded{opener, defines};
  // Five directories with two files apiece make ten files that could be module Parser, which is
  // more than the builder will link for one open.
  for (int i = 0; i < 5; ++i) {
    crowded.push_back(fragment("/r/d" + std::to_string(i) + "/parser.ml", "let a = 1\n"));
    crowded.push_back(fragment("/r/d" + std::to_string(i) + "/parser.mli", "val a : int\n"));
  }
  EdgeMap capped = OCamlEdgeBuilder().build(crowded, kRoot);
  // Past the cap none of the files is linked, not even the first few. The loop starts at 2 because
  // the first two entries are opener and defines.
  for (size_t i = 2; i < crowded.size(); ++i) EXPECT_DOUBLE_EQ(weight(capped, opener, crowded[i]), 0.0);
  // The cap covers the file links alone: "type parser" still answers the open by name, again
  // without case.
  EXPECT_DOUBLE_EQ(weight(capped, opener, defines), 0.65);
  std::vector<types::Fragment> no_ml{fragment("/r/dune", "open Parser\n")};
  EXPECT_TRUE(OCamlEdgeBuilder().build(no_ml, kRoot).empty());
}

TEST(OCamlEdges, DiscoverOpenedAndQualifyingModules) {
  // An open, a qualifier and an include all lead to files. Module names are capitalised and file
  // names are not, so Tokens has to find tokens.ml and Ast has to find ast.mli.
  EXPECT_EQ(discovered(OCamlEdgeBuilder(), {"lexer.ml"}, {"tokens.ml", "ast.mli", "parser_util.ml", "other.ml"},
                       {{"lexer.ml", "open Tokens\nlet x = Ast.node\ninclude Parser_util\n"}}),
            (std::vector<std::string>{"tokens.ml", "ast.mli", "parser_util.ml"}));
  // tokens.ml is the right file, but it is already changed, so there is nothing to add.
  EXPECT_EQ(discovered(OCamlEdgeBuilder(), {"lexer.ml", "tokens.ml"}, {"tokens.ml"},
                       {{"lexer.ml", "let e = Tokens.eof\n"}}),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace tavolin::edges
