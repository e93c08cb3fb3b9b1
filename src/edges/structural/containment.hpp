// Containment edges: every fragment points to the fragment of its own file
// that directly encloses it (a method to its class, a chunk to the definition
// it was cut from), and the container points back more weakly.
#pragma once

#include "edges/builder.hpp"

namespace tavolin::edges::structural::containment {

class ContainmentEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::string name() const override { return "containment"; }
};

}  // namespace tavolin::edges::structural::containment
