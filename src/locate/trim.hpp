// Fits a locate document to its token budget by dropping located items from
// the end: context items first, then repeated files' items, so that the first
// item of every changed file stays. Dropped items are only counted.
#pragma once

#include "locate/items.hpp"

namespace tavolin::locate {

// Drops items while the estimate exceeds budget_tokens (nothing when it is 0);
// each round adds its drops to overflow_count, recomputes summary and
// item_count and notes "selection_budget_exceeded" once, in reason order.
void trim_to_budget(LocateDocument& doc);

}  // namespace tavolin::locate
