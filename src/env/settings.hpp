// The tuning records of the scorers, the needs model and selection. All but
// BoltzmannCalibration are read from the environment once per process, on
// first use, and never change afterwards. Then the knobs and switches read on
// every call. Each setting's name and default are written once, here; its
// users and the effective configuration read it through the same reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavolin::env {

struct PprSettings {
  double alpha = 0.6;  // TAVOLIN_OP_PPR_ALPHA, clamped to [0.0001, 0.9999]
  double default_seed_weight = 0.1;
  uint64_t pushes_per_node = 100;
  uint64_t max_pushes = 2000000;
  double epsilon = 0.0001;
  double forward_blend = 0.4;  // TAVOLIN_OP_PPR_FORWARD_BLEND, clamped to [0, 1]

  // The process-wide record, read on first use.
  static const PprSettings& get();
  // A record read from the environment as it is now.
  static PprSettings from_env();
};

struct FilteringSettings {
  double prior_weight = 0.04;
  double proximity_half_decay = 50;            // TAVOLIN_OP_FILTERING_PROXIMITY_HALF_DECAY
  double definition_proximity_half_decay = 5;  // TAVOLIN_OP_FILTERING_DEFINITION_PROXIMITY_HALF_DECAY
  uint64_t semantic_neighbour_min_count = 2;
  uint64_t per_file_fragment_limit = 30;

  // The process-wide record, read on first use.
  static const FilteringSettings& get();
  // A record read from the environment as it is now.
  static FilteringSettings from_env();
};

// Not clamped: any finite, non-negative value is taken.
struct UtilitySettings {
  double eta = 0.2;                       // TAVOLIN_OP_UTILITY_ETA
  double structural_bonus_weight = 0.1;   // TAVOLIN_OP_UTILITY_STRUCTURAL_BONUS_WEIGHT
  double r_cap_sigma = 2.0;               // TAVOLIN_OP_UTILITY_R_CAP_SIGMA
  double proximity_decay = 0.3;           // TAVOLIN_OP_UTILITY_PROXIMITY_DECAY

  // The process-wide record, read on first use.
  static const UtilitySettings& get();
  // A record read from the environment as it is now.
  static UtilitySettings from_env();
};

// Weights of the needs model; only the last two come from the environment.
struct RelatednessBonusSettings {
  uint64_t min_name_len = 3;
  uint64_t min_config_ident_len = 5;
  double local_import_weight = 0.9;
  double call_weight = 1.0;
  double signature_weight = 0.7;
  double impact_weight = 0.8;
  double invariant_weight = 0.85;
  double test_weight = 0.6;
  double config_background_weight = 0.2;
  double diff_background_weight = 0.3;
  double fallback_definition_weight = 0.5;
  double identifier_need_weight = 0.5;
  double cover_defines_no_file = 0.5;
  double cover_defines_other_file = 0.3;
  double cover_impact_same_file = 0.15;
  double cover_impact_mention = 0.8;
  double cover_signature_defines = 0.7;
  double cover_test_mention = 0.6;
  double cover_mention = 0.3;
  double min_rel_for_bonus = 0.03;   // TAVOLIN_MIN_REL_FOR_BONUS, clamped to [0, 1]
  double relatedness_bonus = 0.25;   // TAVOLIN_RELATEDNESS_BONUS, clamped to [0, 1]

  // The process-wide record, read on first use.
  static const RelatednessBonusSettings& get();
  // A record read from the environment as it is now.
  static RelatednessBonusSettings from_env();
};

struct PitSettings {
  double blend = 0.65;             // TAVOLIN_PIT_BLEND, clamped to [0, 1]
  double agreement_bonus = 0.1;    // TAVOLIN_PIT_AGREEMENT_BONUS, clamped to [0, 1]
  uint64_t agreement_top_k = 20;   // TAVOLIN_PIT_AGREEMENT_TOP_K, at least 1, fraction dropped

  // The process-wide record, read on first use.
  static const PitSettings& get();
  // A record read from the environment as it is now.
  static PitSettings from_env();
};

struct RrfSettings {
  double k = 60;  // TAVOLIN_RRF_K, at least 1 (fractions kept)
  double weight = 1.0;

  // The process-wide record, read on first use.
  static const RrfSettings& get();
  // A record read from the environment as it is now.
  static RrfSettings from_env();
};

// BM25 constants shared by the lexical scorer and lexical discovery; fixed.
struct Bm25Params {
  double k1 = 2.5;
  double b = 0.75;
  double idf_smoothing = 0.5;
  uint64_t min_identifier_len = 3;
};
inline constexpr Bm25Params kBm25Params{};

// The temperature search of the Boltzmann objective, read on every call.
struct BoltzmannCalibration {
  double t_low = 0.000001;
  double t_high = 1.0;
  double calibration_tolerance = 0.05;  // TAVOLIN_OP_BOLTZMANN_CALIBRATION_TOLERANCE, clamped to [0, 1]
  uint32_t bisect_iters = 24;           // TAVOLIN_OP_BOLTZMANN_BISECT_ITERS, u32, at least 1

  static BoltzmannCalibration from_env();
};

// A fraction read on every call, so each use sees the environment as it is
// then: read_unit_f64 of the name with the default.
struct UnitKnob {
  const char* name;
  double fallback;

  double read() const;
};

// A text read on every call: the value when set and valid UTF-8 (empty
// included), else the default.
struct TextKnob {
  const char* name;
  std::string_view fallback;

  std::string read() const;
};

inline constexpr UnitKnob kSelectionCoreBudgetFraction{"TAVOLIN_OP_SELECTION_CORE_BUDGET_FRACTION", 0.4};
inline constexpr UnitKnob kSelectionPerFileBudgetFraction{"TAVOLIN_OP_SELECTION_PER_FILE_BUDGET_FRACTION", 0.25};
inline constexpr UnitKnob kSelectionRCapMin{"TAVOLIN_OP_SELECTION_R_CAP_MIN", 0.01};
inline constexpr UnitKnob kRescueBudgetFraction{"TAVOLIN_OP_RESCUE_BUDGET_FRACTION", 0.05};
inline constexpr UnitKnob kRescueMinScorePercentile{"TAVOLIN_OP_RESCUE_MIN_SCORE_PERCENTILE", 0.8};
// Only "flat" and "maxnorm" change what the "pit" scorer does; the record keeps the text.
inline constexpr TextKnob kPitShape{"TAVOLIN_PIT_SHAPE", "quantile"};
inline constexpr TextKnob kPitTransform{"TAVOLIN_PIT_TRANSFORM", "percentile"};

// Switches read on every call.
bool file_admission_on();  // unless TAVOLIN_FILE_ADMISSION is "0"
bool commit_signal_on();   // unless TAVOLIN_NO_COMMIT_SIGNAL is "1"
bool tracing_builders();   // while TAVOLIN_TRACE_BUILDERS is set, to any bytes

}  // namespace tavolin::env
