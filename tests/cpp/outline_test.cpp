// The definition outline: named definitions with their parents, first lines
// and spans, for any grammar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/outline.hpp"
#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

using namespace std::chrono_literals;

// "parent name start-end | first line" per entry; the first line starts at
// the definition, not at the start of its source line.
std::vector<std::string> outline(std::string_view path, std::string_view text) {
  // No list and an empty list are kept apart: a path without a grammar gives {"none"}, while an
  // empty Python file gives {}.
  std::optional<std::vector<OutlineEntry>> entries = definition_outline(path, text);
  if (!entries) return {"none"};
  std::vector<std::string> out;
  for (const OutlineEntry& e : *entries) {
    // The parent is a position in this same list, so "0 open" means that open lies inside the
    // first entry; "-" marks an entry with no parent.
    out.push_back((e.parent ? std::to_string(*e.parent) : "-") + " " + e.name + " " + std::to_string(e.start_line) +
                  "-" + std::to_string(e.end_line) + " | " + e.first_line);
  }
  return out;
}

using Listing = std::vector<std::string>;

TEST(DefinitionOutline, PythonClassWithMethods) {
  std::string text =
      "class Shop:\n    def open(self):\n        def helper():\n            pass\n\n    def close(self):\n"
      "        pass\n";
  // helper is missing because it is defined inside a method, and close still gets Shop as its
  // parent after that skipped definition.
  EXPECT_EQ(outline("/r/a.py", text), (Listing{"- Shop 1-7 | class Shop:", "0 open 2-4 | def open(self):",
                                               "0 close 6-7 | def close(self):"}));
}

TEST(DefinitionOutline, WrappersGiveTheStartAndFirstLine) {
  // The entry begins at the first decorator, so its first line is "@cache" rather than the def
  // line, and the CR of the line end is left out.
  EXPECT_EQ(outline("/r/a.py", "@cache\r\n@trace(1)\r\ndef f():\r\n    pass\r\n"), (Listing{"- f 1-4 | @cache"}));
  EXPECT_EQ(outline("/r/a.ts", "export interface Props {\n  a: number;\n}\n"),
            (Listing{"- Props 1-3 | export interface Props {", "0 a 2-2 | a: number;"}));
}

TEST(DefinitionOutline, GoFunctionsMethodsAndTypeSpecs) {
  std::string text = "package p\n\ntype (\n\tA int\n\tB struct{}\n)\n\nfunc F() {}\n\nfunc (a A) M() { F() }\n";
  // Each type in the group is an entry of its own, starting at its own line, and the group itself
  // is not listed. M has no parent: its receiver type does not count as one.
  EXPECT_EQ(outline("/r/a.go", text), (Listing{"- A 4-4 | A int", "- B 5-5 | B struct{}", "- F 8-8 | func F() {}",
                                               "- M 10-10 | func (a A) M() { F() }"}));
}

TEST(DefinitionOutline, UsesAndUnnamedContainersAreNotListed) {
  EXPECT_EQ(outline("/r/A.java", "class A {\n  void f() { g(); }\n}\n"),
            (Listing{"- A 1-3 | class A {", "0 f 2-2 | void f() { g(); }"}));
  // An impl block has no name: its functions keep the outer parent.
  EXPECT_EQ(outline("/r/a.rs", "mod m {\n    impl S {\n        fn a() {}\n    }\n}\nimpl T {\n    fn b() {}\n}\n"),
            (Listing{"- m 1-5 | mod m {", "0 a 3-3 | fn a() {}", "- b 7-7 | fn b() {}"}));
}

TEST(DefinitionOutline, NoGrammarGivesNothingAndErrorsStillList) {
  EXPECT_EQ(outline("/r/README", "# title\n"), (Listing{"none"}));
  // The broken definition is still listed, with the text of its line as it stands.
  EXPECT_EQ(outline("/r/a.py", "def ok():\n    pass\n\ndef broken(:\n"), (Listing{"- ok 1-2 | def ok():", "- broken 4-4 | def broken(:"}));
  EXPECT_EQ(outline("/r/a.py", ""), (Listing{}));
}

TEST(DefinitionOutline, DeepTreesAreWalkedWithoutRecursion) {
  // f comes after 100,000 nested brackets, so the walk has to go all the way down and back out to
  // reach it. The constant x is not listed, which leaves one entry.
  std::string text = "const x = " + std::string(100000, '[') + std::string(100000, ']') + ";\nfunction f() {}\n";
  // A generous deadline: the point is the walk, not the parse.
  Tree tree = parse_with_deadline("javascript", languages::GRAMMAR_REGISTRY->find("javascript"), text, 120s);
  ASSERT_TRUE(tree);
  std::vector<OutlineEntry> list;
  collect_outline(ts_tree_root_node(tree.get()), text, std::nullopt, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "f");
}

TEST(DefinitionOutline, KindWords) {
  for (std::string_view type : {"function_definition", "class_specifier", "type_item", "mod_item", "method_signature",
                                "type_spec", "trait_item"}) {
    EXPECT_TRUE(is_outline_kind(type)) << type;
  }
  // Containing a word such as "function" or "method" is not enough: calls and type annotations are
  // uses, not definitions. impl_item is refused too, which is why functions in an impl block keep
  // the outer parent.
  for (std::string_view type : {"call_expression", "method_invocation", "function_type_annotation", "parameter_list",
                                "field_access", "identifier", "impl_item"}) {
    EXPECT_FALSE(is_outline_kind(type)) << type;
  }
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
