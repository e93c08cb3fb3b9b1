/*
 * Cuts TOML text into chunks along the lines that open with a bracket, giving 1-based line ranges.
 * The header indexes are collected first, so that a chunk's end can be read off the next header,
 * and the same split lines go to whole_file_fragment when fewer than two headers were found.
 */
#include "parsers/config_parser.hpp"

#include "util/lines.hpp"

namespace tavolin::parsers::config_parser {

constinit const util::Lazy<util::Regex> TABLE_HEADER_RE([] { return util::Regex(R"(^\[)"); });

bool ConfigParser::can_parse(std::string_view path, std::string_view) const { return extension_of(path) == ".toml"; }

std::vector<types::Fragment> whole_file_fragment(const SharedText& path, std::span<const std::string_view> lines) {
  std::vector<types::Fragment> out;
  if (lines.empty()) return out;
  std::string text = join_lines(lines, 1, lines.size());
  if (is_blank(text)) return out;
  out.push_back(line_fragment(path, 1, static_cast<uint32_t>(lines.size()), std::move(text), types::FragmentKind::Chunk));
  return out;
}

std::vector<types::Fragment> ConfigParser::parse(const SharedText& path, std::string_view content) const {
  std::vector<std::string_view> lines = util::split_lines(content);
  if (lines.empty()) return {};
  std::vector<size_t> headers;  // 0-based
  for (size_t i = 0; i < lines.size(); ++i) {
    if (TABLE_HEADER_RE->matches_anywhere(lines[i])) headers.push_back(i);
  }
  if (headers.size() < 2) return whole_file_fragment(path, lines);
  std::vector<types::Fragment> tables;
  for (size_t h = 0; h < headers.size(); ++h) {
    size_t first = headers[h];
    size_t last = (h + 1 < headers.size() ? headers[h + 1] : lines.size()) - 1;
    while (last > first && is_blank(lines[last])) --last;
    std::string text = join_lines(lines, first + 1, last + 1);
    if (is_blank(text)) continue;
    tables.push_back(line_fragment(path, static_cast<uint32_t>(first + 1), static_cast<uint32_t>(last + 1),
                                   std::move(text), types::FragmentKind::Chunk));
  }
  if (tables.empty()) return whole_file_fragment(path, lines);
  return tables;
}

}  // namespace tavolin::parsers::config_parser
