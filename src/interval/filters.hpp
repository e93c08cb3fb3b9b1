// Candidate filters of the selection: the fragments inside or outside a set of
// identifiers. Shared by the selection and the fused scorers, which both split
// a request's fragment list by the core set.
#pragma once

#include <vector>

#include "types/fragment.hpp"

namespace tavolin::interval {

// A copy of each fragment whose identifier is in `ids`, in list order.
std::vector<types::Fragment> fragments_in_set(const std::vector<types::Fragment>& fragments,
                                              const types::FragmentIdSet& ids);
// A copy of each fragment whose identifier is not in `ids`, in list order.
std::vector<types::Fragment> fragments_not_in_set(const std::vector<types::Fragment>& fragments,
                                                  const types::FragmentIdSet& ids);

}  // namespace tavolin::interval
