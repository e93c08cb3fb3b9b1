// The default selection objective: the changed fragments first (the core
// interval phase), then a lazy greedy by gain density (utility per token) over
// every other fragment, with a per-file cap, a threshold tau relative to the
// best density seen and line-span exclusion; at the end the greedy result is
// compared with two single-fragment alternatives and the best is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "interval/boltzmann.hpp"
#include "interval/orders.hpp"
#include "interval/relevance_cap.hpp"
#include "types/fragment.hpp"
#include "utility/needs.hpp"

namespace tavolin::interval {

struct SubmodularInputs {
  const std::vector<types::Fragment>& fragments;
  const types::FragmentIdSet& core_ids;
  const types::FragmentIdMap<double>& scores;  // absent: 0
  const std::vector<utility::needs::Need>& needs;
  uint32_t budget = 0;
  const interval::PathFactors& path_multipliers;
  double tau = 0.0;
  const FragmentMap& excerpts;
  const PathSet* admitted_files = nullptr;    // none when file admission is off
  const PathSet* second_admission = nullptr;
  const FilePriorities* file_priorities = nullptr;
  const WeightMap* overlap_weights = nullptr;
  std::string_view root = {};  // the repository root: test paths are judged below it
};

// Never fails; a deadline or cancellation seen at the polls (every 64
// candidates while the heap is built, every 16 greedy iterations) keeps what
// was chosen. A stopped run weighs no single-fragment alternative: the
// preparation and the scans for them end at the stop. The core phase is not
// interrupted.
ObjectiveResult select_submodular(const SubmodularInputs& in);

}  // namespace tavolin::interval
