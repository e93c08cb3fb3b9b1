// Fragments by reference into a list that outlives them: candidate lists are
// filtered as references and copied once at the end, so the scorers and the
// selection's filters share one way of taking and copying them.
#pragma once

#include <span>
#include <vector>

#include "types/fragment.hpp"

namespace tavolin::types {

using FragmentRefs = std::vector<const Fragment*>;

// Every fragment of the list by reference, in its order.
FragmentRefs refs_of(std::span<const Fragment> fragments);

// Copies of the referenced fragments, in their order (made on the pool).
std::vector<Fragment> copies_of(const FragmentRefs& fragments);

}  // namespace tavolin::types
