// Tuning of the "ego" scorer, read from the environment once per process.
#pragma once

#include <cstdint>

namespace tavolin::scoring {

struct EgoSettings {
  double lexical_eps = 0.1;     // TAVOLIN_EGO_LEXICAL_EPS, clamped to [0, 1]
  uint64_t overlap_cap = 10;    // shared identifiers that earn the whole lexical bonus
  double per_hop_decay = 0.5;   // TAVOLIN_EGO_PER_HOP_DECAY, clamped to [0.0001, 0.9999]

  // The process-wide record, read on first use.
  static const EgoSettings& get();
  // A record read from the environment as it is now.
  static EgoSettings from_env();
};

}  // namespace tavolin::scoring
