// The modular objective: every fragment has a fixed value, its relevance score
// discounted by exp(-T * tokens), the temperature T acting as a price per
// token. Deterministic: for a given T the result is a pure function of the
// inputs, and the tokens used fall as T rises, which the calibration relies on.
// Also the result record both objectives return.
#pragma once

#include <cstdint>
#include <vector>

#include "types/fragment.hpp"

namespace tavolin::interval {

struct ObjectiveResult {
  std::vector<types::Fragment> selected;
  types::FragmentIdSet substituted_ids;
  double objective_value = 0.0;
  uint64_t greedy_iters = 0;
  double stopping_certificate = 0.0;
  uint32_t used_tokens = 0;
  uint8_t stop_reason = 0;  // 1 nothing to do or no progress, 2 budget, 3 no value, 4 tau, 5 an alternative won
};

// Core fragments by ascending tokens (valued at score, 1.0 when absent), then
// the other fragments by descending key, each taken when it fits the budget
// and overlaps nothing taken. `stop_reason` 2 when the budget passed over a
// candidate of the second phase, 1 for an empty list, else 0.
ObjectiveResult select_boltzmann(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                                 const types::FragmentIdMap<double>& scores, uint32_t budget, double temperature);

}  // namespace tavolin::interval
