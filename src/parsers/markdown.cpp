/*
 * Cuts Markdown text into sections: parse() splits the content into lines, notes the numbers of
 * those HEADING_RE matches, then joins the lines from each heading up to the next into one
 * fragment, so content without a heading gives an empty list.
 */
#include "parsers/markdown.hpp"

#include "util/lines.hpp"

namespace tavolin::parsers::markdown {

constinit const util::Lazy<util::Regex> HEADING_RE([] { return util::Regex(R"(^(#{1,6})(?:\s(.+))?$)"); });

bool MarkdownParser::can_parse(std::string_view path, std::string_view) const {
  std::string ext = extension_of(path);
  return ext == ".md" || ext == ".mdx" || ext == ".markdown";
}

std::vector<types::Fragment> MarkdownParser::parse(const SharedText& path, std::string_view content) const {
  std::vector<std::string_view> lines = util::split_lines(content);
  std::vector<uint32_t> headings;  // 1-based
  for (size_t i = 0; i < lines.size(); ++i) {
    if (HEADING_RE->matches_anywhere(lines[i])) headings.push_back(static_cast<uint32_t>(i + 1));
  }
  std::vector<types::Fragment> sections;
  for (size_t h = 0; h < headings.size(); ++h) {
    uint32_t first = headings[h];
    uint32_t last = h + 1 < headings.size() ? headings[h + 1] - 1 : static_cast<uint32_t>(lines.size());
    std::string text = join_lines(lines, first, last);
    if (is_blank(text)) continue;
    sections.push_back(line_fragment(path, first, last, std::move(text), types::FragmentKind::Section));
  }
  return sections;
}

}  // namespace tavolin::parsers::markdown
