// Seed weights: how much of the change each core fragment carries, by the
// changed lines it overlaps (line count or exact overlap).
#pragma once

#include <cstdint>
#include <span>

#include "pipeline/request/changed_range.hpp"
#include "scoring/orders.hpp"

namespace tavolin::scoring {

enum class SeedWeightMode : uint8_t {
  LineCount = 0,  // each overlapping range adds its line count
  Overlap = 1,    // each overlapping range adds the lines shared with it
};

// Weights of core fragments only, every one above zero; empty without ranges.
// Linear in the ranges and fragments. A stopped run (the thread's budget
// checked quietly) leaves with the weights found so far.
ScoreMap seed_weights(std::span<const pipeline::ChangedRange> ranges, const types::FragmentIdSet& core,
                      std::span<const types::Fragment> fragments, SeedWeightMode mode);

}  // namespace tavolin::scoring
