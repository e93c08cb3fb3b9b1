// Sibling edges: a weak link between the files of one directory, so scoring
// can reach a neighbouring file when nothing else connects them.
#pragma once

#include <cstddef>

#include "edges/builder.hpp"

namespace tavolin::edges::structural::sibling {

// The most files of one directory (the first in byte order) that take part.
inline constexpr size_t MAX_SIBLINGS_PER_DIR = 20;

class SiblingEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::optional<std::string_view> category() const override { return "sibling"; }
  std::string name() const override { return "sibling"; }
};

}  // namespace tavolin::edges::structural::sibling
