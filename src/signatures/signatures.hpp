// Signature fragments: for every definition long enough to be worth it, a much
// smaller fragment of just its header (decorators or attributes and the lines
// up to where the parameter list closes and the body opens), which selection
// can show when the whole body does not fit the budget.
#pragma once

#include <span>
#include <vector>

#include "types/fragment.hpp"

namespace tavolin::signatures {

// One signature per eligible definition, in the order of the definitions; an
// id already produced in the call is not produced again. A run that stops on
// the way (cancelled or past its deadline) ends the list where it stopped.
std::vector<types::Fragment> extract_signatures(std::span<const types::Fragment> fragments);

}  // namespace tavolin::signatures
