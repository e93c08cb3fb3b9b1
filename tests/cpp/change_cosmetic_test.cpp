/*
 * Checks classify_file_change, which decides whether a run of removed and added lines changes only
 * the look of the code. Both sides are reduced to a normal form of code tokens, imports and
 * indentation, and equal forms mean a cosmetic change. The file extension picks the comment and
 * layout rules, and the lines around the run can alter the verdict. Tables cover whole verdicts
 * first, then one-sided runs are compared with their normal forms, and the last test looks at the
 * normal form itself.
 */
#include <gtest/gtest.h>

#include "change_run_support.hpp"
#include "change_class/cosmetic.hpp"

namespace tavolin::change_class {
namespace {

struct Case {
  const char* what;
  std::string path;
  std::vector<std::string> removed, added;
  bool cosmetic;
  // The neighbouring unchanged lines. They matter where a changed line cannot be judged alone,
  // such as a string after a def or a statement that the next line may continue.
  std::optional<std::string> before = std::nullopt;
  std::optional<std::string> after = std::nullopt;
};

ChangeRun run_of(const Case& c) { return run_of_lines(c.path, c.removed, c.added, c.before, c.after); }

// Python indentation is compared by level and not by width: shifting a whole block from 0 and 4 to
// 2 and 6 is cosmetic, while moving z() from 4 to 0 takes it out of the if. A triple-quoted string
// may change freely as a docstring, which the def in the line before makes it; after x = 1 it is
// code.
TEST(CosmeticChange, Table) {
  // Similar rows differ by language or context. A JavaScript backquote opens a template, so
  // swapping it is a code change. (1,) is a Python tuple and (1) is not, while the last comma in
  // f(a,) means nothing. In shell, $# is a parameter, so a comment needs a space before its #;
  // Ruby needs none. Dropping a semicolon is cosmetic unless the next line begins with something
  // like (c), which would then turn b into a call.
  const Case cases[] = {
      {"quote swap", "a.rs", {"let s = 'x';"}, {"let s = \"x\";"}, true},
      {"quote swap, no extension", "Makefile", {"X = 'a'"}, {"X = \"a\""}, true},
      {"backquote swap", "a.js", {"f(`x`)"}, {"f(\"x\")"}, false},
      {"escaped quote differs", "a.py", {"s = 'it\\'s'"}, {"s = \"it's\""}, false},
      {"import reorder", "a.py", {"import b", "import a"}, {"import a", "import b"}, true},
      {"names inside one import", "a.py", {"from m import (b, c)"}, {"from m import c, b"}, true},
      {"use braces reorder", "a.rs", {"use x::{B, A};"}, {"use x::{A, B}"}, true},
      {"import added", "a.py", {"import a"}, {"import a", "import b"}, false},
      {"one-element tuple loses its comma", "a.py", {"x = (1,)"}, {"x = (1)"}, false},
      {"call's trailing comma", "a.py", {"f(a,)"}, {"f(a)"}, true},
      {"trailing comma before ]", "a.go", {"x := []int{1, 2,}"}, {"x := []int{1, 2}"}, true},
      {"comment only", "a.go", {}, {"// a note"}, true},
      {"block comment", "a.c", {"int x; /* old"}, {"int x; /* new"}, true},
      {"hash comment", "a.py", {"x = 1  # old"}, {"x = 1  # new"}, true},
      {"whitespace only", "a.c", {"int  x=1;"}, {"int x = 1;"}, true},
      {"blank lines", "a.py", {}, {"", "   "}, true, std::string("    x = 1")},
      {"no extension: # is code", "run", {"# x"}, {"# y"}, false},
      {"no extension: // is code", "run", {"// x"}, {"// y"}, false},
      {"shell parameter count is code", "a.sh", {"echo $#"}, {"echo $"}, false},
      {"shell comment after a space", "a.sh", {"echo hi # one"}, {"echo hi # two"}, true},
      {"ruby # anywhere", "a.rb", {"x = 1#one"}, {"x = 1#two"}, true},
      {"# inside a string", "a.py", {"s = '#a'"}, {"s = '#b'"}, false},
      {"semicolon", "a.ts", {"let a = 1;"}, {"let a = 1"}, true},
      {"semicolon before a continuing line", "a.ts", {"let a = b;"}, {"let a = b"}, false, std::nullopt,
       std::string("(c)")},
      {"python block re-indented", "a.py", {"if x:", "    y()"}, {"  if x:", "      y()"}, true},
      {"python line moved a level", "a.py", {"if x:", "    y()", "    z()"}, {"if x:", "    y()", "z()"}, false},
      {"indentation elsewhere", "a.c", {"  x();"}, {"x();"}, true},
      {"docstring after its def", "a.py", {"    \"\"\"Old.\"\"\""}, {"    \"\"\"New.\"\"\""}, true,
       std::string("def f():")},
      {"same string elsewhere", "a.py", {"    \"\"\"Old.\"\"\""}, {"    \"\"\"New.\"\"\""}, false,
       std::string("x = 1")},
      {"code change", "a.py", {"x = 1"}, {"x = 2"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_file_change(run_of(c)), c.cosmetic) << c.what;
}

// A run with lines on one side only is judged without normalizing that side
// whole: the verdict is still the normal forms' comparison.
TEST(CosmeticChange, OneSidedRunsAgreeWithTheirNormalForms) {
  const Case cases[] = {
      {"comments added", "a.c", {}, {"// one", "/* two", "three */"}, true},
      {"semicolons added", "a.c", {}, {";", "  ;"}, true},
      {"code after a comment", "a.c", {}, {"// note", "int x;"}, false},
      {"import added", "a.py", {}, {"import os"}, false},
      {"continuation added", "a.js", {}, {"(f)"}, false, std::string("let a = b")},
      {"blank lines removed", "a.py", {"", "  "}, {}, true, std::string("x = 1")},
      {"python lines removed", "a.py", {"y = 2", "z = 3"}, {}, false, std::string("x = 1")},
      {"docstring removed", "a.py", {"    \"\"\"Doc.\"\"\""}, {}, true, std::string("def f():")},
  };
  for (const Case& c : cases) {
    const ChangeRun run = run_of(c);
    EXPECT_EQ(classify_file_change(run), c.cosmetic) << c.what;
    // Takes everything after the first dot as the extension, which works because the paths in this
    // table have exactly one.
    const CommentStyle style = comment_style_for(run.path.substr(run.path.find('.') + 1));
    // Compares both full normal forms, including that of the empty side, so the quicker one-sided
    // verdict cannot drift from the general rule.
    EXPECT_EQ(normalize_code_lines(run.removed, style, run.before, run.after) ==
                  normalize_code_lines(run.added, style, run.before, run.after),
              c.cosmetic)
        << c.what;
  }
}

TEST(CosmeticChange, NormalFormPieces) {
  const CommentStyle python = comment_style_for("py");
  EXPECT_TRUE(python.hash_comments && python.hash_anywhere && python.python && python.significant_indentation);
  EXPECT_FALSE(python.c_style || python.javascript_family);
  const CommentStyle none = comment_style_for("");
  EXPECT_FALSE(none.hash_comments || none.c_style || none.significant_indentation);

  // A tab advances to column 8 and two spaces follow, giving 10. The wide space U+3000 is three
  // bytes in UTF-8 but counts as one column.
  EXPECT_EQ(indent_width("\t  x"), 10u);
  EXPECT_EQ(indent_width("\u3000x"), 1u);
  EXPECT_EQ(indent_width(""), 0u);

  NormalizedCode code = normalize_code_lines(
      run_of_lines("a.py", {}, {"from m import (b,", "    a)", "y = f(1, 2,);"}).added, python, std::nullopt, std::nullopt);
  // The import spread over two lines becomes one entry, with its parentheses and comma gone and
  // its names sorted. It is kept apart from the code, so reordering imports does not disturb the
  // code tokens.
  EXPECT_EQ(code.imports, (std::vector<Tokens>{{"from", "m", "import", "a", "b"}}));
  EXPECT_EQ(code.code, (Tokens{"y", "=", "f", "(", "1", ",", "2", ")"}));
  // The four spaces before the continued import line do not appear, because they lie inside
  // parentheses and are not block indentation.
  EXPECT_EQ(code.indents, (std::vector<uint64_t>{0, 0}));

  const CommentStyle ts = comment_style_for("ts");
  // No semicolon ends the first line and [ can continue it, so a marker token is placed between
  // them. The form then differs from one where a semicolon separates the two.
  EXPECT_EQ(normalize_code_lines(run_of_lines("a.ts", {}, {"a = b", "[1].map(f)"}).added, ts, std::nullopt, std::nullopt).code,
            (Tokens{"a", "=", "b", std::string(kContinues), "[", "1", "]", ".", "map", "(", "f", ")"}));
  // The names are sorted, and the opening brace, comma and semicolon are dropped. The closing
  // brace stays, so expected values have to include it.
  EXPECT_EQ(normalize_import({"import", "{", "b", ",", "a", "}", "from", "\"m\"", ";"}, ts),
            (Tokens{"import", "a", "b", "}", "from", "\"m\""}));
}

}  // namespace
}  // namespace tavolin::change_class
