// Sorted with each element once: the form the builders keep their name and
// number sets in, so that look-ups can binary-search them.
#pragma once

#include <algorithm>

namespace tavolin::util {

// Sorts `items` by operator< and drops the repeats.
template <class Container>
void sort_unique(Container& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace tavolin::util
