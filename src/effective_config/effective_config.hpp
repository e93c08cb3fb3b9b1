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

#include "env/settings.hpp"
#include "resource/limits.hpp"
#include "scoring/ego_settings.hpp"
#include "scoring/mode.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::effective_config {

// The defaults below are the readers' own (TAVOLIN_OP_GRAPH_DEPTH and
// TAVOLIN_BM25_DISCOVERY_TOP_K are read with these); a mode's row may fix
// depth and top-k.
struct ScoringKnobs {
  uint64_t bm25_discovery_top_k = 1;
  uint64_t graph_depth = 2;
  double ppr_alpha = env::PprSettings{}.alpha;
  scoring::ScoringMode mode = scoring::ScoringMode::Ego;
  bool boltzmann = false;  // the "boltzmann_modular" objective instead of "submodular"

  // Depth and top-k from the environment, then the mode's overrides; alpha from PprSettings.
  static ScoringKnobs from_env(scoring::ScoringMode mode);
};

// Every value is filled by from_env through the setting's one reader; the
// defaults are those readers' defaults, never copies of them.
struct EffectiveConfig {
  struct Selection {
    double core_budget_fraction = env::kSelectionCoreBudgetFraction.fallback;
    double r_cap_min = env::kSelectionRCapMin.fallback;
    double per_file_budget_fraction = env::kSelectionPerFileBudgetFraction.fallback;
  };
  struct Rescue {
    double budget_fraction = env::kRescueBudgetFraction.fallback;
    double min_score_percentile = env::kRescueMinScorePercentile.fallback;
  };
  struct Boltzmann {
    double calibration_tolerance = env::BoltzmannCalibration{}.calibration_tolerance;
    uint32_t bisect_iters = env::BoltzmannCalibration{}.bisect_iters;
  };
  struct Ego {
    double identifier_overlap_epsilon = scoring::EgoSettings{}.lexical_eps;
    double per_hop_decay = scoring::EgoSettings{}.per_hop_decay;
  };
  struct Pit {
    double blend = env::PitSettings{}.blend;
    double agreement_bonus = env::PitSettings{}.agreement_bonus;
    uint64_t agreement_top_k = env::PitSettings{}.agreement_top_k;
    std::string shape{env::kPitShape.fallback};
    std::string transform{env::kPitTransform.fallback};
  };
  struct Ppr {
    double alpha = env::PprSettings{}.alpha;
    double forward_blend = env::PprSettings{}.forward_blend;
  };
  struct Utility {
    double eta = env::UtilitySettings{}.eta;
    double structural_bonus_weight = env::UtilitySettings{}.structural_bonus_weight;
    double r_cap_sigma = env::UtilitySettings{}.r_cap_sigma;
    double proximity_decay = env::UtilitySettings{}.proximity_decay;
  };
  struct Filtering {
    double proximity_half_decay = env::FilteringSettings{}.proximity_half_decay;
    double definition_proximity_half_decay = env::FilteringSettings{}.definition_proximity_half_decay;
  };
  struct Needs {
    double min_rel_for_bonus = env::RelatednessBonusSettings{}.min_rel_for_bonus;
    double relatedness_bonus = env::RelatednessBonusSettings{}.relatedness_bonus;
  };
  struct Tokenizer {
    double safety_factor = tokens::kDefaultSafetyFactor;
  };
  struct Profiles {
    std::string_view scoring = "v5-2026-08-19";
    std::string_view edge_weights = "v2-2026-09-16";
    std::string_view parser = "v1-2026-09-02";
  };

  std::string_view schema = "tavolin.effective_config.v1";
  std::string_view scoring = "ego";
  std::string_view objective = "submodular";
  double alpha = ScoringKnobs{}.ppr_alpha;
  uint64_t graph_depth = ScoringKnobs{}.graph_depth;
  uint64_t bm25_discovery_top_k = ScoringKnobs{}.bm25_discovery_top_k;
  bool file_admission = true;
  bool commit_signal = true;
  resource::ResourceLimits resources;
  Selection selection;
  Rescue rescue;
  Boltzmann boltzmann;
  Ego ego;
  double rrf_k = env::RrfSettings{}.k;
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

}  // namespace tavolin::effective_config
