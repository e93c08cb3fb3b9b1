/*
 * Selects fragments greedily at one fixed temperature, in two phases that share a single Taker and
 * so a single budget. Core fragments go first, smallest first, and claim tokens and line spans
 * before the other candidates, which follow by descending weight. Taker writes straight into the
 * result while its own span list and token count decide what is still admissible, so fits and
 * overlaps have to be asked before take, which checks nothing itself.
 */
#include "interval/boltzmann.hpp"

#include <cmath>

#include "interval/chosen_intervals.hpp"
#include "interval/filters.hpp"
#include "interval/orders.hpp"
#include "tokens/fragment_tokens.hpp"

namespace tavolin::interval {
namespace {

class Taker {
 public:
  explicit Taker(uint32_t budget, ObjectiveResult& result) : budget_(budget), result_(result) {}

  bool fits(const types::Fragment& f) const { return used_ + tokens::tokens_of(f) <= budget_; }
  bool overlaps(const types::Fragment& f) const { return chosen_.overlaps(f.id); }
  void take(const types::Fragment& f, double value) {
    chosen_.record(f.id);
    result_.selected.push_back(f);
    used_ += tokens::tokens_of(f);
    result_.objective_value += value;
  }
  uint64_t used() const { return used_; }

 private:
  uint64_t budget_;
  ObjectiveResult& result_;
  ChosenIntervals chosen_;
  uint64_t used_ = 0;
};

}  // namespace

ObjectiveResult select_boltzmann(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                                 const types::FragmentIdMap<double>& scores, uint32_t budget, double temperature) {
  ObjectiveResult result;
  if (fragments.empty()) {
    result.stop_reason = 1;
    return result;
  }
  Taker taker(budget, result);
  std::vector<types::Fragment> core_fragments = fragments_in_set(fragments, core);
  sort_by_tokens(core_fragments);
  for (const types::Fragment& f : core_fragments) {
    if (!taker.fits(f) || taker.overlaps(f)) continue;
    auto it = scores.find(f.id);
    const double score = it == scores.end() ? 1.0 : it->second;
    taker.take(f, score * std::exp(-temperature * static_cast<double>(tokens::tokens_of(f))));
  }
  std::vector<BoltzmannCandidate> candidates = boltzmann_candidates(fragments, core, scores, temperature);
  sort_by_weight(candidates);
  bool budget_stopped = false;
  for (const BoltzmannCandidate& c : candidates) {
    // A candidate that is too large does not end the walk, as a later, smaller one may fit: with
    // 20 tokens left, a 30-token candidate is passed over and a 15-token one can still be taken.
    if (!taker.fits(c.fragment)) {
      budget_stopped = true;
      continue;
    }
    if (taker.overlaps(c.fragment)) continue;
    taker.take(c.fragment, c.weight);
  }
  result.greedy_iters = result.selected.size();
  // The narrowing loses nothing: take runs only after fits, so the total stays within the 32-bit
  // budget.
  result.used_tokens = static_cast<uint32_t>(taker.used());
  result.stop_reason = budget_stopped ? 2 : 0;
  return result;
}

}  // namespace tavolin::interval
