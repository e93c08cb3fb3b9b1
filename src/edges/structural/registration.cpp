// The registration list of the structural builders, in run order: a builder
// joins by giving its slot a factory here, beside its own module.
#include "edges/registry.hpp"

#include <array>

#include "edges/structural/containment.hpp"
#include "edges/structural/sibling.hpp"
#include "edges/structural/testing.hpp"

namespace tavolin::edges::structural {

std::span<const BuilderSlot> slots() {
  static constexpr std::array<BuilderSlot, 3> kSlots = {{
      {"containment", make<containment::ContainmentEdgeBuilder>},
      {"sibling", make<sibling::SiblingEdgeBuilder>},
      {"test", make<testing::TestEdgeBuilder>},
  }};
  return kSlots;
}

}  // namespace tavolin::edges::structural
