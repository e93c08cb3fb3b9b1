/*
 * Collects the tuning values of one run from the environment and turns them into an ordered JSON
 * document. ScoringKnobs::from_env first settles depth, top-k, alpha and objective for a mode;
 * EffectiveConfig::from_env then takes those knobs and reads the other settings around them. Some
 * values come from process-wide records fixed at first use, others from the environment at the
 * time of the call, so a variable changed midway shows up only in the latter. to_json writes what
 * to_value builds, so the two forms cannot differ.
 */
#include "effective_config/effective_config.hpp"

#include <algorithm>

#include "effective_config/declared_settings.hpp"
#include "env/env.hpp"
#include "env/settings.hpp"
#include "platform/environment.hpp"
#include "scoring/ego_settings.hpp"
#include "tokens/tokens.hpp"
#include "util/json_writer.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::effective_config {
namespace {

using Json = nlohmann::ordered_json;
constexpr auto f64 = util::json_f64_value;

// Three spellings select this objective, in any letter case, so "Boltzmann" counts. An unset,
// non-UTF-8 or unknown value gives false, which the record names "submodular".
bool boltzmann_objective() {
  auto value = env::usable_value("TAVOLIN_OBJECTIVE");
  if (!value) return false;
  const std::string lowered = util::unicode_lower(*value);
  return lowered == "boltzmann_modular" || lowered == "modular_boltzmann" || lowered == "boltzmann";
}

bool is_operating_point_name(std::string_view name) {
  return std::find(OPERATING_POINT_SETTINGS.begin(), OPERATING_POINT_SETTINGS.end(), name) !=
         OPERATING_POINT_SETTINGS.end();
}

// One pass over the environment; a name set twice keeps its last value.
std::map<std::string, std::string> operating_point_overrides() {
  std::map<std::string, std::string> overrides;
  for (const auto& [name, value] : platform::environment()) {
    // JSON text must be UTF-8, so other entries are left out. Readers built on env::usable_value
    // ignore such values too and use their defaults.
    if (!util::is_valid_utf8(name) || !util::is_valid_utf8(value)) continue;
    if (is_operating_point_name(name)) overrides[name] = value;
  }
  return overrides;
}

void copy_process_settings(EffectiveConfig& c) {
  const scoring::EgoSettings& ego = scoring::EgoSettings::get();
  // The brace lists here are positional: values must follow the field order of the struct, since
  // two swapped doubles still compile. lexical_eps is recorded as identifier_overlap_epsilon.
  c.ego = {ego.lexical_eps, ego.per_hop_decay};
  c.rrf_k = env::RrfSettings::get().k;
  const env::PitSettings& pit = env::PitSettings::get();
  // Set field by field because shape and transform are not part of PitSettings; from_env fills
  // them from their own knobs.
  c.pit.blend = pit.blend;
  c.pit.agreement_bonus = pit.agreement_bonus;
  c.pit.agreement_top_k = pit.agreement_top_k;
  const env::PprSettings& ppr = env::PprSettings::get();
  c.ppr = {ppr.alpha, ppr.forward_blend};
  const env::UtilitySettings& utility = env::UtilitySettings::get();
  c.utility = {utility.eta, utility.structural_bonus_weight, utility.r_cap_sigma, utility.proximity_decay};
  const env::FilteringSettings& filtering = env::FilteringSettings::get();
  c.filtering = {filtering.proximity_half_decay, filtering.definition_proximity_half_decay};
  const env::RelatednessBonusSettings& needs = env::RelatednessBonusSettings::get();
  c.needs = {needs.min_rel_for_bonus, needs.relatedness_bonus};
  c.tokenizer.safety_factor = tokens::safety_factor();
}

}  // namespace

ScoringKnobs ScoringKnobs::from_env(scoring::ScoringMode mode) {
  ScoringKnobs k;
  k.graph_depth = env::read_usize("TAVOLIN_OP_GRAPH_DEPTH", k.graph_depth);
  k.bm25_discovery_top_k = env::read_usize("TAVOLIN_BM25_DISCOVERY_TOP_K", k.bm25_discovery_top_k);
  // The mode has the last word: a value fixed in its row replaces the environment's. With
  // TAVOLIN_OP_GRAPH_DEPTH=4, a row without a depth leaves 4 and a row fixing 1 gives 1.
  const scoring::KnobOverrides& fixed = scoring::mode_row(mode).overrides;
  k.graph_depth = fixed.graph_depth.value_or(k.graph_depth);
  k.bm25_discovery_top_k = fixed.bm25_discovery_top_k.value_or(k.bm25_discovery_top_k);
  k.boltzmann = boltzmann_objective();
  k.ppr_alpha = env::PprSettings::get().alpha;
  k.mode = mode;
  return k;
}

// Knobs are taken as passed, not read again, so the record shows the values the caller holds. The
// top-level alpha is the knobs' own, while ppr.alpha comes from the process-wide record; they
// agree when the knobs come unchanged from ScoringKnobs::from_env.
EffectiveConfig EffectiveConfig::from_env(const ScoringKnobs& knobs, uint64_t timeout_secs) {
  EffectiveConfig c;
  c.selection = {env::kSelectionCoreBudgetFraction.read(), env::kSelectionRCapMin.read(),
                 env::kSelectionPerFileBudgetFraction.read()};
  c.rescue = {env::kRescueBudgetFraction.read(), env::kRescueMinScorePercentile.read()};
  const env::BoltzmannCalibration calibration = env::BoltzmannCalibration::from_env();
  c.boltzmann = {calibration.calibration_tolerance, calibration.bisect_iters};
  c.overrides = operating_point_overrides();
  c.file_admission = env::file_admission_on();
  c.commit_signal = env::commit_signal_on();
  c.resources = resource::ResourceLimits::from_env(timeout_secs);
  copy_process_settings(c);
  c.pit.shape = env::kPitShape.read();
  c.pit.transform = env::kPitTransform.read();
  // The record holds a view of this name, not a copy, so the characters must outlive it.
  c.scoring = scoring::mode_row(knobs.mode).name;
  c.objective = knobs.boltzmann ? "boltzmann_modular" : "submodular";
  c.alpha = knobs.ppr_alpha;
  c.graph_depth = knobs.graph_depth;
  c.bm25_discovery_top_k = knobs.bm25_discovery_top_k;
  return c;
}

// ordered_json keeps insertion order and the text is hashed, so moving, renaming or adding a key
// changes the hash even when no setting changed.
Json EffectiveConfig::to_value() const {
  Json doc = Json::object();
  doc["schema"] = schema;
  doc["scoring"] = scoring;
  doc["objective"] = objective;
  doc["alpha"] = f64(alpha);
  doc["graph_depth"] = graph_depth;
  doc["bm25_discovery_top_k"] = bm25_discovery_top_k;
  doc["file_admission"] = file_admission;
  doc["commit_signal"] = commit_signal;
  doc["resources"] = resources.serialize();
  // A brace list whose items are all pairs starting with a string becomes a JSON object, not an
  // array of arrays.
  doc["selection"] = {{"core_budget_fraction", f64(selection.core_budget_fraction)},
                      {"r_cap_min", f64(selection.r_cap_min)},
                      {"per_file_budget_fraction", f64(selection.per_file_budget_fraction)}};
  doc["rescue"] = {{"budget_fraction", f64(rescue.budget_fraction)},
                   {"min_score_percentile", f64(rescue.min_score_percentile)}};
  doc["boltzmann"] = {{"calibration_tolerance", f64(boltzmann.calibration_tolerance)},
                      {"bisect_iters", uint64_t{boltzmann.bisect_iters}}};
  doc["ego"] = {{"identifier_overlap_epsilon", f64(ego.identifier_overlap_epsilon)},
                {"per_hop_decay", f64(ego.per_hop_decay)}};
  doc["rrf_k"] = f64(rrf_k);
  doc["pit"] = {{"blend", f64(pit.blend)},
                {"agreement_bonus", f64(pit.agreement_bonus)},
                {"agreement_top_k", pit.agreement_top_k},
                {"shape", pit.shape},
                {"transform", pit.transform}};
  doc["ppr"] = {{"alpha", f64(ppr.alpha)}, {"forward_blend", f64(ppr.forward_blend)}};
  doc["utility"] = {{"eta", f64(utility.eta)},
                    {"structural_bonus_weight", f64(utility.structural_bonus_weight)},
                    {"r_cap_sigma", f64(utility.r_cap_sigma)},
                    {"proximity_decay", f64(utility.proximity_decay)}};
  doc["filtering"] = {{"proximity_half_decay", f64(filtering.proximity_half_decay)},
                      {"definition_proximity_half_decay", f64(filtering.definition_proximity_half_decay)}};
  doc["needs"] = {{"min_rel_for_bonus", f64(needs.min_rel_for_bonus)}, {"relatedness_bonus", f64(needs.relatedness_bonus)}};
  doc["tokenizer"] = {{"id", "o200k_base"}, {"safety_factor", f64(tokenizer.safety_factor)}};
  doc["profiles"] = {{"scoring", profiles.scoring}, {"edge_weights", profiles.edge_weights}, {"parser", profiles.parser}};
  // Started as an object because a default Json is null; with no overrides the document holds {}
  // here.
  Json overrides_object = Json::object();
  // The raw text is kept beside the effective numbers, so "0.5" and "0.50" give the same setting
  // but different document text.
  for (const auto& [name, value] : overrides) overrides_object[name] = value;
  doc["overrides"] = std::move(overrides_object);
  return doc;
}

void EffectiveConfig::to_json(std::string& out) const { util::JsonWriter(out).value(to_value()); }

}  // namespace tavolin::effective_config
