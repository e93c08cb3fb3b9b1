// The starting state of a submodular selection: the empty running choice and
// the utility state its gain functions read, with the two decisions made up
// front: the relevance cap (a robust upper bound of the non-core scores that
// normalises a score into [0, 1]) and the anchor directories (parents of the
// changed files) that the gain density measures distance from.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "interval/chosen_intervals.hpp"
#include "types/fragment.hpp"

namespace tavolin::interval {

using NeedKey = std::pair<std::string, std::string>;  // (kind, name)
using NeedKeyView = std::pair<std::string_view, std::string_view>;
// Lookups by views, so that evaluating a candidate copies no text.
struct NeedKeyHash {
  using is_transparent = void;
  size_t operator()(const NeedKeyView& k) const {
    return std::hash<std::string_view>{}(k.first) * 31 ^ std::hash<std::string_view>{}(k.second);
  }
  size_t operator()(const NeedKey& k) const { return (*this)(NeedKeyView(k.first, k.second)); }
};
struct NeedKeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::string_view(a.first) == std::string_view(b.first) && std::string_view(a.second) == std::string_view(b.second);
  }
};
using NeedValues = std::unordered_map<NeedKey, double, NeedKeyHash, NeedKeyEqual>;
using PathFactors = std::unordered_map<std::string, double, interval::PathHash, std::equal_to<>>;

struct UtilityState {
  NeedValues coverage;  // absent: 0
  NeedValues weights;   // the largest committed need weight per key
  std::set<std::string> anchor_dirs;
  PathFactors path_factors;
  double bonus = 0.0;
  double covered_total = 0.0;  // sum of min(coverage, 1) over the covered needs
  double eta = 0.0;
  double structural_bonus_weight = 0.0;
  double r_cap = 1.0;
  double proximity_decay = 0.0;
  std::string root;  // the repository root: test paths are judged below it
};

struct SelectionState {
  std::vector<types::Fragment> selected;  // in choice order
  interval::ChosenIntervals intervals;    // spans and ids of `selected`
  UtilityState utility;
  types::FragmentIdSet substituted_ids;
  uint32_t remaining = 0;
};

// The cap of the positive non-core scores: 1 without any; max(score, r_cap_min)
// for one; else median + r_cap_sigma * sample sd, at least 1e-9 (1e-9 when NaN).
double r_cap_of(const types::FragmentIdSet& core, const types::FragmentIdMap<double>& scores);

// The parent directory of a path ("" for a top-level file); nothing when the
// path has no last plain component.
std::optional<std::string> parent_dir(std::string_view path);

// A fresh state: nothing chosen, `remaining` = budget, the cap and the anchor
// directories computed, the path factors and the root copied, the utility
// settings read.
SelectionState relevance_cap(const types::FragmentIdSet& core, const types::FragmentIdMap<double>& scores,
                             uint32_t budget, const PathFactors& path_multipliers, std::string_view root = {});

}  // namespace tavolin::interval
