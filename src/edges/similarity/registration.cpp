// The registration list of the similarity builders, in run order: a builder
// joins by giving its slot a factory here, beside its own module.
#include "edges/registry.hpp"

#include <array>

#include "edges/similarity/lexical.hpp"

namespace tavolin::edges::similarity {

std::span<const BuilderSlot> slots() {
  static constexpr std::array<BuilderSlot, 1> kSlots = {{{"lexical", make<lexical::LexicalEdgeBuilder>}}};
  return kSlots;
}

}  // namespace tavolin::edges::similarity
