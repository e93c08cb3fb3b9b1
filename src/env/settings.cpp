/*
 * Fills the tuning records and answers the knobs and switches from environment variables. Each
 * from_env starts with a default record and passes the field's own value as the fallback, so an
 * unusable variable leaves the default in place. The get methods share built_once, which freezes
 * one record per type for the process; the knobs, switches and BoltzmannCalibration are read
 * afresh on each call.
 */
#include "env/settings.hpp"

#include <algorithm>

#include "env/env.hpp"

namespace tavolin::env {
namespace {

// A float setting of at least 1, its fraction dropped; saturates instead of
// overflowing for values beyond 64 bits.
uint64_t whole_count_at_least_one(const char* name, double fallback) {
  // Raising to 1 before the cast keeps 0.3 from becoming 0; 20.9 becomes 20.
  double value = std::max(read_f64(name, fallback), 1.0);
  // The bound is 2^64, because UINT64_MAX has no exact double and casting a value this large to
  // uint64_t is undefined.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

uint32_t read_u32(const char* name, uint32_t fallback) {
  auto value = usable_value(name);
  if (!value) return fallback;
  auto parsed = parse_unsigned(*value);
  // A number beyond 32 bits gives the fallback, not a cut-off value: 4294967296 would otherwise
  // turn into 0.
  return parsed && *parsed <= UINT32_MAX ? static_cast<uint32_t>(*parsed) : fallback;
}

// A record built from the environment on first use; concurrent first users
// wait for the one build.
template <class Record>
const Record& built_once() {
  // There is one static for each Record type. Later environment changes do not reach it, and
  // from_env is the way to see them.
  static const Record record = Record::from_env();
  return record;
}

}  // namespace

PprSettings PprSettings::from_env() {
  PprSettings s;
  // An alpha of 0 becomes 0.0001 and 1 becomes 0.9999, so neither end is ever reached.
  s.alpha = read_open_unit_f64("TAVOLIN_OP_PPR_ALPHA", s.alpha);
  s.forward_blend = read_unit_f64("TAVOLIN_OP_PPR_FORWARD_BLEND", s.forward_blend);
  return s;
}

const PprSettings& PprSettings::get() { return built_once<PprSettings>(); }

FilteringSettings FilteringSettings::from_env() {
  FilteringSettings s;
  s.proximity_half_decay = read_f64("TAVOLIN_OP_FILTERING_PROXIMITY_HALF_DECAY", s.proximity_half_decay);
  s.definition_proximity_half_decay =
      read_f64("TAVOLIN_OP_FILTERING_DEFINITION_PROXIMITY_HALF_DECAY", s.definition_proximity_half_decay);
  return s;
}

const FilteringSettings& FilteringSettings::get() { return built_once<FilteringSettings>(); }

UtilitySettings UtilitySettings::from_env() {
  UtilitySettings s;
  s.eta = read_f64("TAVOLIN_OP_UTILITY_ETA", s.eta);
  s.structural_bonus_weight = read_f64("TAVOLIN_OP_UTILITY_STRUCTURAL_BONUS_WEIGHT", s.structural_bonus_weight);
  s.r_cap_sigma = read_f64("TAVOLIN_OP_UTILITY_R_CAP_SIGMA", s.r_cap_sigma);
  s.proximity_decay = read_f64("TAVOLIN_OP_UTILITY_PROXIMITY_DECAY", s.proximity_decay);
  return s;
}

const UtilitySettings& UtilitySettings::get() { return built_once<UtilitySettings>(); }

RelatednessBonusSettings RelatednessBonusSettings::from_env() {
  RelatednessBonusSettings s;
  s.min_rel_for_bonus = read_unit_f64("TAVOLIN_MIN_REL_FOR_BONUS", s.min_rel_for_bonus);
  s.relatedness_bonus = read_unit_f64("TAVOLIN_RELATEDNESS_BONUS", s.relatedness_bonus);
  return s;
}

const RelatednessBonusSettings& RelatednessBonusSettings::get() { return built_once<RelatednessBonusSettings>(); }

PitSettings PitSettings::from_env() {
  PitSettings s;
  s.blend = read_unit_f64("TAVOLIN_PIT_BLEND", s.blend);
  s.agreement_bonus = read_unit_f64("TAVOLIN_PIT_AGREEMENT_BONUS", s.agreement_bonus);
  // The count is read as a float, so "1e2" is accepted and gives 100.
  s.agreement_top_k = whole_count_at_least_one("TAVOLIN_PIT_AGREEMENT_TOP_K", static_cast<double>(s.agreement_top_k));
  return s;
}

const PitSettings& PitSettings::get() { return built_once<PitSettings>(); }

RrfSettings RrfSettings::from_env() {
  RrfSettings s;
  s.k = std::max(read_f64("TAVOLIN_RRF_K", s.k), 1.0);
  return s;
}

const RrfSettings& RrfSettings::get() { return built_once<RrfSettings>(); }

BoltzmannCalibration BoltzmannCalibration::from_env() {
  BoltzmannCalibration c;
  c.calibration_tolerance = read_unit_f64("TAVOLIN_OP_BOLTZMANN_CALIBRATION_TOLERANCE", c.calibration_tolerance);
  // The floor applies after the fallback: "0" gives 1, while text that is no number gives the
  // default 24.
  c.bisect_iters = std::max<uint32_t>(read_u32("TAVOLIN_OP_BOLTZMANN_BISECT_ITERS", c.bisect_iters), 1);
  return c;
}

double UnitKnob::read() const { return read_unit_f64(name, fallback); }

std::string TextKnob::read() const { return usable_value(name).value_or(std::string(fallback)); }

// An unset variable compares unequal to "0", so admission is on by default; "false" leaves it on
// as well.
bool file_admission_on() { return usable_value("TAVOLIN_FILE_ADMISSION") != "0"; }

// The variable works in reverse: "1" turns the signal off, and unset or any other text leaves it
// on.
bool commit_signal_on() { return usable_value("TAVOLIN_NO_COMMIT_SIGNAL") != "1"; }

bool tracing_builders() { return raw_value("TAVOLIN_TRACE_BUILDERS").has_value(); }

}  // namespace tavolin::env
