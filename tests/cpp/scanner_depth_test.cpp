// Every grammar with an external scanner keeps that scanner's state in a buffer
// of fixed size between tokens. Nesting deeper than the buffer holds must still
// parse (or give no fragments) and never end the process; a scanner that wrote
// past the buffer aborted here before its grammar was patched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "languages/detection.hpp"
#include "parser_test_support.hpp"
#include "util/lines.hpp"

namespace tavolin::parsers::tree_sitter_strategy {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// open * n, middle, close * n.
std::string nested(std::string_view open, std::string_view middle, std::string_view close, size_t n) {
  return repeat(open, n) + std::string(middle) + repeat(close, n);
}

// n lines, each indented `step` blanks deeper than the one before, then `last`.
std::string staircase(std::string_view line, size_t n, size_t step, std::string_view last) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += std::string(i * step, ' ') + std::string(line) + "\n";
  return out + std::string(n * step, ' ') + std::string(last) + "\n";
}

std::string heredocs(size_t n) {
  std::string head = "cat", bodies;
  for (size_t i = 0; i < n; ++i) {
    head += " <<END" + std::to_string(i);
    bodies += "text\nEND" + std::to_string(i) + "\n";
  }
  return head + "\n" + bodies;
}

struct DeepCase {
  std::string path;
  std::string language;
  std::string text;
};

std::vector<DeepCase> deep_cases() {
  const std::string long_word(1019, 'A');
  return {
      {"deep.sh", "bash", heredocs(200) + "echo " + nested("\"$(echo ", "x", ")\"", 300) + "\n"},
      {"deep.cs", "csharp", "class C { string s = " + nested("$\"{", "1", "}\"", 300) + "; }\n"},
      {"deep.cmake", "cmake", "message(" + nested("(", "x", ")", 1100) + ")\n"},
      {"deep.cpp", "cpp", "void f() " + nested("{", "auto s = R\"abcdefghijklmnop(x)abcdefghijklmnop\";", "}", 1100)},
      {"deep.css", "css", nested("a { ", "color: red;", " }", 1100)},
      {"deep.dart", "dart", "void f() " + nested("{ ", "var s = '${'${1}'}';", " }", 1100)},
      {"deep.ex", "elixir", "x = " + nested("\"#{", "1", "}\"", 1100) + "\n"},
      {"deep.erl", "erlang", "f() -> " + nested("[", "1", "]", 1100) + ".\n"},
      {"deep.hs", "haskell", "main = do\n" + staircase("do", 600, 1, "pure ()")},
      {"deep.tf", "terraform", "x = " + nested("\"${", "1", "}\"", 300) + "\n"},
      {"deep.html", "html", nested("<my-el>", "x", "</my-el>", 1100)},
      {"deep.js", "javascript", "const s = " + nested("`${", "1", "}`", 1100) + ";\n"},
      {"deep.jl", "julia", "s = " + nested("\"$(", "1", ")\"", 1100) + "\n"},
      {"deep.kt", "kotlin", "val s = " + nested("\"${", "1", "}\"", 1100) + "\n"},
      {"deep.lua", "lua", "x = " + nested("{", "[==[ s ]==]", "}", 1100) + "\n"},
      {"deep.nix", "nix", nested("''${", "1", "}''", 1100) + "\n"},
      {"deep.ml", "ocaml",
       "let s = {" + std::string(2000, 'a') + "|x|" + std::string(2000, 'a') + "}\nlet t = " +
           nested("(", "1", ")", 1100) + "\n"},
      {"deep.php", "php",
       "<?php\n$x = <<<" + std::string(1100, 'A') + "\nbody\n" + std::string(1100, 'A') + ";\n$y = " +
           nested("[", "1", "]", 1100) + ";\n"},
      {"deep.py", "python", staircase("if a:", 600, 1, "x = f\"{1}\"")},
      {"deep_odd.py", "python", staircase("if a:", 600, 1, "x = f\"{f'{f\"{1}\"}'}\"")},
      {"deep.r", "r", "x <- " + nested("(", "1", ")", 1100) + "\n"},
      {"deep.rb", "ruby", "x = <<~" + long_word + "\n  body\n" + long_word + "\ny = " + nested("\"#{", "1", "}\"", 300) + "\n"},
      {"deep.rs", "rust", "fn f() { let s = r" + std::string(300, '#') + "\"x\"" + std::string(300, '#') + "; }\n"},
      {"deep.scala", "scala", "def f =\n" + staircase("  if a then", 600, 2, "  1")},
      {"deep.svelte", "svelte", nested("<my-el>", "{x}", "</my-el>", 1100)},
      {"deep.swift", "swift",
       "let s = " + std::string(300, '#') + "\"x\"" + std::string(300, '#') + "\nfunc f() " + nested("{", "", "}", 1100)},
      {"deep.tsx", "tsx", "const x = " + nested("<a>", "x", "</a>", 1100) + ";\n"},
      {"deep.ts", "typescript", "const s = " + nested("`${", "1", "}`", 1100) + ";\n"},
      {"deep.yaml", "yaml", repeat("- ", 254) + "x"},
      {"deep_map.yaml", "yaml", staircase("k:", 600, 2, "v")},
      {"deep_flow.yaml", "yaml", repeat("- ", 1100) + nested("[", "x", "]", 1100)},
  };
}

TEST(ScannerDepth, DeepNestingInEveryScannerGrammarParses) {
  for (const DeepCase& c : deep_cases()) {
    SCOPED_TRACE(c.path);
    const std::string path = "/deep/" + c.path;
    ASSERT_EQ(languages::language_for_path(path), c.language);
    std::vector<types::Fragment> found = testing::tree_sitter_parse(path, c.text);
    const size_t lines = util::split_at_newlines(c.text).size();
    for (const types::Fragment& f : found) {
      ASSERT_GE(f.id.start, 1u);
      ASSERT_LE(f.id.start, f.id.end);
      ASSERT_LE(f.id.end, lines);
    }
  }
}

}  // namespace
}  // namespace tavolin::parsers::tree_sitter_strategy
