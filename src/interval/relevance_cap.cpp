/*
 * Builds the state a selection starts from. The scores outside the core are reduced to one cap
 * from their median and spread, and the core paths to a set of parent directories; both go into
 * the utility state beside the settings, path factors and root. Nothing is selected yet and the
 * whole budget remains.
 */
#include "interval/relevance_cap.hpp"

#include <algorithm>
#include <cmath>

#include "env/settings.hpp"
#include "pathutil/pathutil.hpp"
#include "scoring/orders.hpp"

namespace tavolin::interval {
namespace {

constexpr double kRCapFloor = 1e-9;

std::vector<double> positive_noncore_scores(const types::FragmentIdSet& core,
                                            const types::FragmentIdMap<double>& scores) {
  std::vector<double> values;
  for (const scoring::RankedPair& pair : scoring::positive_outside(scores, &core)) values.push_back(pair.score);
  return values;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

double r_cap_of(const types::FragmentIdSet& core, const types::FragmentIdMap<double>& scores) {
  std::vector<double> values = positive_noncore_scores(core, scores);
  const size_t n = values.size();
  if (n == 0) return 1.0;
  if (n == 1) return std::max(values[0], env::kSelectionRCapMin.read());
  std::stable_sort(values.begin(), values.end(), scoring::total_order_less);
  // For an even count the two middle values are averaged: 1, 2, 4, 9 gives 3.
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  // Dividing by n - 1 is sound because counts of 0 and 1 have already returned.
  const double sd = std::sqrt(squares / static_cast<double>(n - 1));
  const double cap = median + env::UtilitySettings::get().r_cap_sigma * sd;
  // NaN needs its own test, since std::max with a NaN first argument would return that NaN.
  return std::isnan(cap) ? kRCapFloor : std::max(cap, kRCapFloor);
}

std::optional<std::string> parent_dir(std::string_view path) {
  if (!pathutil::file_name(path)) return std::nullopt;
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  // Trailing separators go, but a lone root separator stays: "src/a.cpp" gives "src", "/a.cpp"
  // gives "/" and "a.cpp" gives an empty string.
  std::string_view parent = path.substr(0, cut);
  while (parent.size() > 1 && is_separator(parent.back())) parent.remove_suffix(1);
  return std::string(parent);
}

SelectionState relevance_cap(const types::FragmentIdSet& core, const types::FragmentIdMap<double>& scores,
                             uint32_t budget, const PathFactors& path_multipliers, std::string_view root) {
  const env::UtilitySettings& settings = env::UtilitySettings::get();
  SelectionState state;
  state.remaining = budget;
  UtilityState& u = state.utility;
  u.eta = settings.eta;
  u.structural_bonus_weight = settings.structural_bonus_weight;
  u.proximity_decay = settings.proximity_decay;
  u.r_cap = r_cap_of(core, scores);
  u.path_factors = path_multipliers;
  u.root = root;
  // Core files in the same directory share one anchor, as the set drops duplicates.
  for (const types::FragmentId& id : core) {
    if (std::optional<std::string> dir = parent_dir(id.path_view())) u.anchor_dirs.insert(std::move(*dir));
  }
  return state;
}

}  // namespace tavolin::interval
