// The selection of a scored request under its token budget: the run's
// objective (submodular with per-file relevance multipliers, or the modular
// Boltzmann objective at a temperature calibrated to the budget), then two
// repairs: the coherence pass adds the definitions the chosen fragments use
// through semantic edges, and the rescue pass spends a small share of the
// budget on strong fragments of files nothing covers yet.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interval/orders.hpp"
#include "scoring/scorer.hpp"
#include "utility/needs.hpp"

namespace tavolin::postpass {

struct SelectionInputs {
  const scoring::ScoreResult& score;
  const std::vector<types::Fragment>& state_fragments;
  const types::FragmentIdSet& core_ids;
  const std::vector<utility::needs::Need>& needs;
  const interval::FragmentMap& excerpts;
  std::optional<double> tau;  // the caller's
  uint8_t objective = 0;      // 0 submodular, otherwise boltzmann_modular
  uint32_t budget = 0;
  const interval::FilePriorities& file_priorities;
  const interval::WeightMap& overlap_weights;
  std::string_view root = {};  // the path multipliers read the path below it
};

struct PostpassResult {
  std::vector<types::Fragment> selected;  // objective, then coherence, then rescue
  types::FragmentIdSet substituted_ids;
  uint64_t greedy_iters = 0;
  double stopping_certificate = 0.0;
  double tau = 0.0;
  bool admission_active = false;
};

// Never fails; empty inputs and a zero budget give a result too.
PostpassResult run_selection(const SelectionInputs& in);

// The path's components split at "/" and "\", each fully lower-cased.
std::set<std::string> lowercase_components(std::string_view path);

// 0.1 for generated trees, 0.15 for examples, docs, vendored code and
// fixtures (by component or by stem), else 1.0; the path below the root is
// judged (the whole path when no root is given).
double path_multiplier(std::string_view path, std::string_view root = {});

// The caller's tau, else 0.05 with an admitted-file set and 0.12 without.
double default_tau(std::optional<double> tau, bool admission_active);

// The rescue threshold's index among k scores sorted descending.
size_t percentile_index(size_t k, double percentile);

}  // namespace tavolin::postpass
