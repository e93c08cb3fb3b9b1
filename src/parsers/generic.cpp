/*
 * Accepts any file and cuts its text into consecutive, non-overlapping runs of lines, skipping the
 * blank ones.
 */
#include "parsers/generic.hpp"

#include <algorithm>

#include "util/lines.hpp"

namespace tavolin::parsers::generic {

bool GenericParser::can_parse(std::string_view, std::string_view) const { return true; }

std::vector<types::Fragment> GenericParser::parse(const SharedText& path, std::string_view content) const {
  std::vector<types::Fragment> chunks;
  if (is_blank(content)) return chunks;
  std::vector<std::string_view> lines = util::split_lines(content);
  const size_t step = PARSER_LIMITS.generic_chunk_lines;
  for (size_t begin = 0; begin < lines.size(); begin += step) {
    // The end is capped at the file's length: with a step of 200, 450 lines give 1-200, 201-400
    // and 401-450. As an exclusive 0-based end it equals the inclusive 1-based last line.
    size_t last = std::min(begin + step, lines.size());
    std::string text = join_lines(lines, begin + 1, last);
    // Blank fragments are never emitted, not even a blank stretch of a file.
    if (is_blank(text)) continue;
    chunks.push_back(line_fragment(path, static_cast<uint32_t>(begin + 1), static_cast<uint32_t>(last),
                                   std::move(text), types::FragmentKind::Chunk));
  }
  return chunks;
}

}  // namespace tavolin::parsers::generic
