// The operating point of one run: the scoring knobs the pipeline needs before
// it scores, and the record of every knob value, limit and profile tag the run
// uses, with the operating-point variables that were set. Written as the
// document "tavolin.effective_config.v1", whose text is hashed for provenance.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "resource/limits.hpp"
#include "scoring/mode.hpp"

namespace tavolin::effective_config {

struct ScoringKnobs {
  uint64_t bm25_discovery_top_k = 1;
  uint64_t graph_depth = 2;
  double ppr_alpha = 0.6;
  scoring::ScoringMode mode = scoring::ScoringMode::Ego;
  bool boltzmann = false;  // the "boltzmann_modular" objective instead of "submodular"

  // Depth and top-k from the environment, adjusted to the mode; alpha from PprSettings.
  static ScoringKnobs from_env(scoring::ScoringMode mode);
};

struct EffectiveConfig {
  struct Selection {
    double core_budget_fraction = 0.4;
    double r_cap_min = 0.01;
    double per_file_budget_fraction = 0.25;
  };
  struct Rescue {
    double budget_fraction = 0.05;
    double min_score_percentile = 0.8;
  };
  struct Boltzmann {
    double calibration_tolerance = 0.05;
    uint32_t bisect_iters = 24;
  };
  struct Ego {
    double identifier_overlap_epsilon = 0.1;
    double per_hop_decay = 0.5;
  };
  struct Pit {
    double blend = 0.65;
    double agreement_bonus = 0.1;
    uint64_t agreement_top_k = 20;
    std::string shape = "quantile";
    std::string transform = "percentile";
  };
  struct Ppr {
    double alpha = 0.6;
    double forward_blend = 0.4;
  };
  struct Utility {
    double eta = 0.2;
    double structural_bonus_weight = 0.1;
    double r_cap_sigma = 2.0;
    double proximity_decay = 0.3;
  };
  struct Filtering {
    double proximity_half_decay = 50;
    double definition_proximity_half_decay = 5;
  };
  struct Needs {
    double min_rel_for_bonus = 0.03;
    double relatedness_bonus = 0.25;
  };
  struct Tokenizer {
    double safety_factor = 1.0;
  };
  struct Profiles {
    std::string_view scoring = "v5-2026-08-19";
    std::string_view edge_weights = "v2-2026-09-16";
    std::string_view parser = "v1-2026-09-02";
  };

  std::string_view schema = "tavolin.effective_config.v1";
  std::string_view scoring = "ego";
  std::string_view objective = "submodular";
  double alpha = 0.6;
  uint64_t graph_depth = 2;
  uint64_t bm25_discovery_top_k = 1;
  bool file_admission = true;
  bool commit_signal = true;
  resource::ResourceLimits resources;
  Selection selection;
  Rescue rescue;
  Boltzmann boltzmann;
  Ego ego;
  double rrf_k = 60;
  Pit pit;
  Ppr ppr;
  Utility utility;
  Filtering filtering;
  Needs needs;
  Tokenizer tokenizer;
  Profiles profiles;
  // Operating-point variables set in the environment, raw values, names in byte order.
  std::map<std::string, std::string> overrides;

  // The record of a run with these knobs and timeout; never fails.
  static EffectiveConfig from_env(const ScoringKnobs& knobs, uint64_t timeout_secs);

  // Appends the compact document text; its bytes are what provenance hashes.
  void to_json(std::string& out) const;
  // The same document as an ordered in-memory value.
  nlohmann::ordered_json to_value() const;
};

// The variable's value when set and valid UTF-8 (empty included), else the default.
std::string env_choice(const char* name, std::string_view fallback);

}  // namespace tavolin::effective_config
