// The registration list of the history builders, in run order: a builder
// joins by giving its slot a factory here, beside its own module.
#include "edges/registry.hpp"

#include <array>

#include "edges/history/cochange.hpp"

namespace tavolin::edges::history {
namespace {

constexpr std::array<BuilderSlot, 1> kSlots = {{{"cochange", make<cochange::CochangeEdgeBuilder>}}};

}  // namespace

std::span<const BuilderSlot> slots() { return kSlots; }
BuilderList builders() { return construct_slots(kSlots); }

}  // namespace tavolin::edges::history
