// Helpers of the parser tests: fragments written as short lines ("function
// 3-6 foo") so that a parser's whole answer compares with one list, the
// tree-sitter strategy over a text, and the per-language fixture files.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parsers/tree_sitter_strategy.hpp"
#include "types/fragment.hpp"

namespace tavolin::testing {

inline std::string describe(const types::Fragment& f) {
  std::string line = std::string(types::kind_name(f.kind)) + " " + std::to_string(f.id.start) + "-" +
                     std::to_string(f.id.end);
  if (f.symbol) line += " " + *f.symbol;
  return line;
}

inline std::vector<std::string> describe(const std::vector<types::Fragment>& fragments) {
  std::vector<std::string> lines;
  for (const types::Fragment& f : fragments) lines.push_back(describe(f));
  return lines;
}

// n lines "l1" .. "ln", each ending with "\n".
inline std::string numbered_lines(size_t n) {
  std::string text;
  for (size_t i = 1; i <= n; ++i) text += "l" + std::to_string(i) + "\n";
  return text;
}

inline std::vector<types::Fragment> tree_sitter_parse(std::string_view path, std::string_view text) {
  return parsers::tree_sitter_strategy::TreeSitterStrategy().parse(make_shared_text(path), text);
}

// A file of tests/data/languages/.
inline std::string read_language_fixture(std::string_view file) {
  std::ifstream in(std::string(TAVOLIN_TEST_DATA) + "/languages/" + std::string(file), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tavolin::testing
