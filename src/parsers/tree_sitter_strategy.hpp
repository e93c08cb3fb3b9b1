// The first strategy: files of the 40 tree-sitter languages. The text is
// parsed under the 2-second deadline, the definition walk emits definition
// fragments, and the lines no definition covers become chunks cut near blank
// lines; HTML and Svelte files also get their script and style blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <span>
#include <utility>
#include <vector>

#include "parsers/strategy.hpp"

namespace tavolin::parsers::tree_sitter_strategy {

class TreeSitterStrategy final : public ParserStrategy {
 public:
  constexpr TreeSitterStrategy() = default;
  bool can_parse(std::string_view path, std::string_view content) const override;
  // The walk's fragments, then the uncovered-code chunks in line order, then
  // the fragments of embedded blocks.
  std::vector<types::Fragment> parse(const SharedText& path, std::string_view content) const override;
};

// The language-table name the strategy parses the file as, when it has a
// grammar for it: the name its parse health is remembered under.
std::optional<std::string_view> parse_language(std::string_view path, std::string_view content);

// The line numbers 1..line_count in no covered span, ascending.
std::vector<uint32_t> uncovered_lines(uint32_t line_count, std::span<const std::pair<uint32_t, uint32_t>> covered);

}  // namespace tavolin::parsers::tree_sitter_strategy
