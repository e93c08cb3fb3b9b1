/*
 * Overlays environment values on the record's defaults; overlap_cap has no variable, and get()
 * keeps its first reading even if the environment changes later.
 */
#include "scoring/ego_settings.hpp"

#include "env/env.hpp"

namespace tavolin::scoring {

EgoSettings EgoSettings::from_env() {
  EgoSettings s;
  s.lexical_eps = env::read_unit_f64("TAVOLIN_EGO_LEXICAL_EPS", s.lexical_eps);
  s.per_hop_decay = env::read_open_unit_f64("TAVOLIN_EGO_PER_HOP_DECAY", s.per_hop_decay);
  return s;
}

const EgoSettings& EgoSettings::get() {
  static const EgoSettings settings = from_env();
  return settings;
}

}  // namespace tavolin::scoring
