// The registration list of the history builders, in run order: a builder
// joins by giving its slot a factory here, beside its own module.
#include "edges/registry.hpp"

#include <array>

#include "edges/history/cochange.hpp"

namespace tavolin::edges::history {

std::span<const BuilderSlot> slots() {
  static constexpr std::array<BuilderSlot, 1> kSlots = {{{"cochange", make<cochange::CochangeEdgeBuilder>}}};
  return kSlots;
}

}  // namespace tavolin::edges::history
