// Markdown documents: one "section" fragment per ATX heading, running to the
// line before the next heading; lines before the first heading belong to none.
#pragma once

#include "parsers/strategy.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::parsers::markdown {

// One to six "#", then the end of the line or one white-space character and text.
extern const util::Lazy<util::Regex> HEADING_RE;

class MarkdownParser final : public ParserStrategy {
 public:
  constexpr MarkdownParser() = default;
  // ".md", ".mdx" or ".markdown"; the content is not looked at.
  bool can_parse(std::string_view path, std::string_view content) const override;
  std::vector<types::Fragment> parse(const SharedText& path, std::string_view content) const override;
};

}  // namespace tavolin::parsers::markdown
