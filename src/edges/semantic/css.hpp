// Style-sheet edges: a CSS, SCSS, Less or Sass fragment to the files its
// @import, @use and @forward rules name; and the discover step that proposes
// those files.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::css {

// ".css", ".scss", ".less" or ".sass", in any letter case.
bool is_css_file(std::string_view path);
// The quoted specifiers of import, use and forward rules at line start, as written.
NameSet extract_css_imports(std::string_view text);

class CssEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "css"; }
};

}  // namespace tavolin::edges::semantic::css
