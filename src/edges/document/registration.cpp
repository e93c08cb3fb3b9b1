// The registration list of the document builders, in run order: a builder
// joins by giving its slot a factory here, beside its own module.
#include "edges/registry.hpp"

#include <array>

#include "edges/document/document.hpp"

namespace tavolin::edges::document {

std::span<const BuilderSlot> slots() {
  static constexpr std::array<BuilderSlot, 3> kSlots = {{
      {"documentstructure", make<DocumentStructureEdgeBuilder>},
      {"anchorlink", make<AnchorLinkEdgeBuilder>},
      {"citation", make<CitationEdgeBuilder>},
  }};
  return kSlots;
}

}  // namespace tavolin::edges::document
