// What one candidate fragment does to the coverage of the change's needs: the
// coverage it brings to each need, its marginal gain (square roots of coverage,
// so a need covered twice earns less the second time), the relatedness and
// structural bonuses, the gain per token damped by directory distance that the
// greedy ranks by, and the commit of a chosen candidate. Evaluation never
// changes the state, so lazy re-evaluation is sound; what a candidate brings
// whatever the running choice is prepared once, so a re-rating reads the state only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interval/relevance_cap.hpp"
#include "types/fragment.hpp"
#include "utility/needs.hpp"

namespace tavolin::interval {

using utility::needs::Need;

// A needs list (one need per kind and name) with the tables that find, from a
// candidate's own names and path, the only needs it can cover; so evaluating a
// candidate costs its names, not the length of the list. The list must outlive it.
class IndexedNeeds {
 public:
  explicit IndexedNeeds(const std::vector<Need>& needs);
  const std::vector<Need>& list() const { return needs_; }
  size_t size() const { return needs_.size(); }
  bool empty() const { return needs_.empty(); }
  // Positions of the needs named `name`, and of the "impact" needs of `path`.
  const std::vector<uint32_t>* named(std::string_view name) const;
  const std::vector<uint32_t>* impact_of(std::string_view path) const;

 private:
  const std::vector<Need>& needs_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> by_name_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> impact_by_path_;
};

struct CoverageUpdate {
  std::string kind;
  std::string name;
  double coverage = 0.0;
  double weight = 0.0;
};

struct CoverageDelta {
  std::vector<CoverageUpdate> updates;  // in needs-list order
  double gain = 0.0;
  double relatedness = 0.0;
  double structural = 0.0;
  bool covered = false;
};

// What a candidate brings whatever has been chosen: the needs its names and
// path reach with their base coverage (positive ones only, in needs-list
// order), its relevance and its steps to the nearest anchor. It holds for
// every state with the root and anchors of the one it was made against.
struct PreparedCandidate {
  const types::Fragment* fragment = nullptr;
  double relevance = 0.0;
  std::vector<std::pair<uint32_t, double>> covers;
  std::vector<Need> own_needs;  // with no needs: the candidate's identifiers standing in for them
  size_t anchor_steps = 0;
  bool own_needs_at_rating = false;  // with no needs, own needs not kept: made again at each rating
};

// The facts of a candidate's path that its preparation reads, kept for the
// last path asked: a file's fragments stand together, so a table of them
// judges each path once a run, not once a fragment.
class PathFactsMemo {
 public:
  explicit PathFactsMemo(const interval::UtilityState& state) : state_(state) {}
  size_t anchor_steps(std::string_view path);
  bool test_path(std::string_view path);

 private:
  void ask(std::string_view path);

  const interval::UtilityState& state_;
  std::string_view path_;
  bool asked_ = false;
  std::optional<size_t> anchor_steps_;
  std::optional<bool> test_path_;
};

// The fragment must outlive the result. Without `keep_own_needs`, a list
// without needs leaves the own needs to each rating (a table of many
// candidates would hold every identifier of each).
PreparedCandidate prepare_candidate(const types::Fragment& candidate, const IndexedNeeds& needs,
                                    const interval::UtilityState& state, double relevance, bool keep_own_needs = true);
// The same, with the facts of its path taken from `paths`, made for `state`.
PreparedCandidate prepare_candidate(const types::Fragment& candidate, const IndexedNeeds& needs,
                                    const interval::UtilityState& state, double relevance, bool keep_own_needs,
                                    PathFactsMemo& paths);
// As the functions below, for a prepared candidate.
double marginal_gain(const PreparedCandidate& candidate, const IndexedNeeds& needs, const interval::UtilityState& state);
double gain_density(const PreparedCandidate& candidate, const IndexedNeeds& needs, const interval::UtilityState& state);
void commit_candidate(const PreparedCandidate& candidate, const IndexedNeeds& needs, interval::UtilityState& state);

// The candidate's delta against the state; with no needs, its own identifiers
// stand in as "definition" needs.
CoverageDelta coverage_delta(const types::Fragment& candidate, const IndexedNeeds& needs,
                             const interval::UtilityState& state, double relevance);
// gain + relatedness + structural.
double marginal_gain(const types::Fragment& candidate, const IndexedNeeds& needs,
                     const interval::UtilityState& state, double relevance);
// Raises the coverage and weights the candidate brings and adds its bonuses.
void commit_candidate(const types::Fragment& candidate, const IndexedNeeds& needs, interval::UtilityState& state,
                      double relevance);
// Marginal gain per token, divided by 1 + proximity_decay * directory distance
// to the nearest anchor; 0 for a candidate without tokens.
double gain_density(const types::Fragment& candidate, const IndexedNeeds& needs,
                    const interval::UtilityState& state, double relevance);
// Sum of sqrt(coverage) * weight (1 without a weight) over the covered needs, plus the bonus.
double objective_value(const interval::UtilityState& state);

// Components of a directory text, split at "/" and "\\", empty parts and
// interior "." parts skipped.
std::vector<std::string_view> dir_components(std::string_view dir);
// Fewest steps up and down between the candidate's directory and an anchor.
size_t anchor_distance(std::string_view path, const std::set<std::string>& anchors);

}  // namespace tavolin::interval
