// The registration list of the similarity builders, in run order: a builder
// joins by giving its slot a factory here, beside its own module.
#include "edges/registry.hpp"

#include <array>

#include "edges/similarity/lexical.hpp"

namespace tavolin::edges::similarity {
namespace {

constexpr std::array<BuilderSlot, 1> kSlots = {{{"lexical", make<lexical::LexicalEdgeBuilder>}}};

}  // namespace

std::span<const BuilderSlot> slots() { return kSlots; }
BuilderList builders() { return construct_slots(kSlots); }

}  // namespace tavolin::edges::similarity
