// TOML files: one chunk per table (a line starting with "["), up to the last
// non-blank line before the next table; files with fewer than two tables, or
// only blank ones, become one chunk of the whole file.
#pragma once

#include "parsers/strategy.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::parsers::config_parser {

// A table or array-of-tables header: "[" in the first column.
extern const util::Lazy<util::Regex> TABLE_HEADER_RE;

class ConfigParser final : public ParserStrategy {
 public:
  constexpr ConfigParser() = default;
  // ".toml"; the content is not looked at.
  bool can_parse(std::string_view path, std::string_view content) const override;
  std::vector<types::Fragment> parse(const SharedText& path, std::string_view content) const override;
};

// One "chunk" of lines 1..lines.size(), or nothing when the lines are blank.
std::vector<types::Fragment> whole_file_fragment(const SharedText& path, std::span<const std::string_view> lines);

}  // namespace tavolin::parsers::config_parser
