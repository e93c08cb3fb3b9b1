// Document edges: sections and chunks of a file chained in reading order,
// in-page Markdown links to the section whose heading makes the anchor, and
// fragments that cite the same bibliography key.
#pragma once

#include <string>
#include <string_view>

#include "edges/builder.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::document {

// The hashes that open a Markdown heading and the white space after them.
extern const util::Lazy<util::Regex> HEADING_PREFIX_RE;
// "[text](#anchor)", the anchor as group 1.
extern const util::Lazy<util::Regex> ANCHOR_LINK_RE;
// "[@key]", the key as group 1.
extern const util::Lazy<util::Regex> CITATION_RE;

// The anchor slug of a heading or anchor text ("Getting Started" gives
// "getting-started").
std::string heading_slug(std::string_view text);

class DocumentStructureEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::string name() const override { return "documentstructure"; }
};

class AnchorLinkEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::string name() const override { return "anchorlink"; }
};

class CitationEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::string name() const override { return "citation"; }
};

}  // namespace tavolin::edges::document
