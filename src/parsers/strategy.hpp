// The parser interface, the ordered list of the four strategies a file is
// offered to (tree-sitter, Markdown, TOML, generic), the constants they share
// and the rules by which the line-based parsers make a fragment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/fragment.hpp"
#include "util/shared_text.hpp"

namespace tavolin::parsers {

// Stateless; may run on many threads at once. An empty answer from `parse`
// hands the file to the next strategy.
class ParserStrategy {
 public:
  virtual bool can_parse(std::string_view path, std::string_view content) const = 0;
  virtual std::vector<types::Fragment> parse(const SharedText& path, std::string_view content) const = 0;

 protected:
  constexpr ParserStrategy() = default;
  ~ParserStrategy() = default;
};

extern const std::array<const ParserStrategy*, 4> STRATEGIES;

struct ParserLimits {
  uint64_t generic_chunk_lines = 200;
  uint32_t max_definition_lines = 30;
  uint32_t chunk_lines = 20;
  uint32_t max_depth = 500;
  uint32_t wrapper_search_depth = 3;
  uint32_t min_fragment_lines = 1;
};
inline constexpr ParserLimits PARSER_LIMITS{};

// From the last "." of the whole path to its end, ASCII lower-cased; empty
// when the path has no ".".
std::string extension_of(std::string_view path);

// Empty once leading and trailing Unicode white space is removed.
bool is_blank(std::string_view text);

// Lines first..last (1-based, inclusive, within `lines`) joined with "\n",
// with one "\n" appended unless the text already ends with one.
std::string join_lines(std::span<const std::string_view> lines, size_t first, size_t last);

// A fragment of lines first..last: that text as content, its identifier set,
// token count 0.
types::Fragment line_fragment(const SharedText& path, uint32_t first, uint32_t last, std::string content,
                              types::FragmentKind kind, std::optional<std::string> symbol = std::nullopt);

}  // namespace tavolin::parsers
