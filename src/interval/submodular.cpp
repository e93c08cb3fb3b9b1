/*
 * Selects fragments under a token budget. The core phase places the changed fragments first; a
 * lazy greedy then spends what is left on the highest gain density, using a heap of candidates
 * prepared in parallel. Its result is compared with keeping the core plus one single fragment, and
 * the more valuable choice is returned with a reason for stopping. The selection state is shared
 * and changed in place by the core phase and the greedy, so the core result is copied between
 * them. A stopped run skips the alternatives and returns what it has so far.
 */
#include "interval/submodular.hpp"

#include <algorithm>
#include <queue>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "interval/chosen_intervals.hpp"
#include "interval/core_phase.hpp"
#include "interval/filters.hpp"
#include "interval/utility_gain.hpp"
#include "resource/run_budget.hpp"
#include "scoring/orders.hpp"
#include "tokens/fragment_tokens.hpp"

namespace tavolin::interval {
namespace {

using types::Fragment;

// Loop steps between budget polls: a smaller period reacts to a stop sooner but polls more often.
constexpr uint64_t kHeapPollPeriod = 64;
constexpr uint64_t kGreedyPollPeriod = 16;
constexpr size_t kPrepareGrain = 256;
constexpr uint64_t kScanCheckPeriod = 64;

// Without a current budget a run never counts as stopped.
bool stopped() {
  const resource::BudgetHandle& budget = resource::current_budget_ref();
  return budget && budget->stopped();
}

// A fragment without a score counts as 0 and is not an error.
double score_of(const types::FragmentIdMap<double>& scores, const Fragment& f) {
  auto it = scores.find(f.id);
  return it == scores.end() ? 0.0 : it->second;
}

// Signature substitutes by (path, start line), else the excerpt, per core fragment.
FragmentMap build_substitutes(const std::vector<Fragment>& fragments, const std::vector<Fragment>& core,
                              const FragmentMap& excerpts) {
  // The keys view path text held by the fragments, so the list must stay alive and unchanged while
  // this map is used. When two signatures share a path and start line, the later one in the list
  // wins.
  std::map<std::pair<std::string_view, uint32_t>, const Fragment*> signatures;
  for (const Fragment& f : fragments) {
    if (is_signature_kind(f.kind)) signatures[{f.id.path_view(), f.id.start}] = &f;
  }
  FragmentMap substitutes;
  for (const Fragment& f : core) {
    // A signature takes precedence over an excerpt, and a core fragment with neither gets no
    // entry.
    if (auto it = signatures.find({f.id.path_view(), f.id.start}); it != signatures.end()) {
      substitutes.insert_or_assign(f.id, *it->second);
    } else if (auto ex = excerpts.find(f.id); ex != excerpts.end()) {
      substitutes.insert_or_assign(f.id, ex->second);
    }
  }
  return substitutes;
}

// Every fragment prepared once, side by side on the pool; each slot is its own,
// so the table does not depend on how the work was split. A stopped run leaves
// the rest unprepared: it reads the table no more (no heap, no alternative).
std::vector<PreparedCandidate> prepare_all(const SubmodularInputs& in, const IndexedNeeds& needs,
                                           const interval::UtilityState& utility) {
  std::vector<PreparedCandidate> prepared(in.fragments.size());
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, in.fragments.size(), kPrepareGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                        // The budget captured outside is put in scope inside the task, so the
                        // checks below consult this run's budget on whichever pool thread executes
                        // it.
                        resource::BudgetScope scope(budget);
                        PathFactsMemo paths(utility);
                        for (size_t i = r.begin(); i != r.end(); ++i) {
                          if (!resource::check_every(i - r.begin(), kScanCheckPeriod)) return;
                          const Fragment& f = in.fragments[i];
                          prepared[i] = prepare_candidate(f, needs, utility, score_of(in.scores, f), false, paths);
                        }
                      });
  });
  return prepared;
}

// The prepared form of a fragment of the inputs' list.
class PreparedTable {
 public:
  PreparedTable(const std::vector<Fragment>& fragments, std::vector<PreparedCandidate> prepared)
      : base_(fragments.data()), prepared_(std::move(prepared)) {}
  // The index is the pointer's distance from the start of the list, so f must point into the very
  // vector the table was built from; a pointer to a copy of the fragment would give a meaningless
  // index.
  const PreparedCandidate& of(const Fragment* f) const { return prepared_[static_cast<size_t>(f - base_)]; }
  const std::vector<PreparedCandidate>& all() const { return prepared_; }

 private:
  const Fragment* base_;
  std::vector<PreparedCandidate> prepared_;
};

// A density as it stood at a given moment. The stamp holds the greedy's take count when the key
// was computed, which shows later whether the key is still current.
struct HeapEntry {
  const PreparedCandidate* candidate;
  double key;  // the negated density
  uint32_t stamp;
};

// The smallest key on top (the highest density); equal keys by id order.
struct BelowInHeap {
  // std::priority_queue puts the greatest element on top, so the comparison is reversed. Densities
  // 3 and 5 have keys -3 and -5, and -5 surfaces first.
  bool operator()(const HeapEntry& a, const HeapEntry& b) const {
    const int64_t ka = scoring::total_order_key(a.key), kb = scoring::total_order_key(b.key);
    if (ka != kb) return ka > kb;
    return b.candidate->fragment->id < a.candidate->fragment->id;
  }
};
using CandidateHeap = std::priority_queue<HeapEntry, std::vector<HeapEntry>, BelowInHeap>;

using PathTokens = std::unordered_map<std::string, uint64_t, PathHash, std::equal_to<>>;

struct BestSingle {
  const Fragment* fragment = nullptr;
  double gain = 0.0;
};

// These two overloads let best_single scan either the whole prepared table or a list of fragment
// pointers.
const PreparedCandidate& prepared_of(const PreparedTable&, const PreparedCandidate& c) { return c; }
const PreparedCandidate& prepared_of(const PreparedTable& table, const Fragment* f) { return table.of(f); }

// The earlier of two block bests wins a tie, so the blocks' join gives the
// same fragment as one scan in list order.
BestSingle better_of(const BestSingle& earlier, const BestSingle& later) {
  return later.gain > earlier.gain ? later : earlier;
}

// The first fragment with the largest positive marginal gain among those the
// filter accepts, scanned in blocks on the pool. A stopped run gets none: the
// scan ends at the stop, and a best of part of the list would make the
// answer depend on where the stop fell.
template <class Candidates, class Accepts>
BestSingle best_single(const Candidates& candidates, const PreparedTable& table, const IndexedNeeds& needs,
                       const interval::UtilityState& utility, const Accepts& accepts) {
  if (stopped()) return {};
  const resource::BudgetHandle budget = resource::current_budget();
  // The incoming best is carried on, so a block may continue from the result of the one before it
  // and still keep the earliest maximum.
  auto scan = [&](const tbb::blocked_range<size_t>& r, BestSingle best) {
    resource::BudgetScope scope(budget);
    for (size_t i = r.begin(); i != r.end(); ++i) {
      if (!resource::check_every(i - r.begin(), kScanCheckPeriod)) return best;
      const PreparedCandidate& c = prepared_of(table, candidates[i]);
      // The filter last: it reads the fragment's cost, which a stopped run
      // counts only for the few that would win.
      const double gain = marginal_gain(c, needs, utility);
      if (gain > 0.0 && gain > best.gain && accepts(*c.fragment)) best = {c.fragment, gain};
    }
    return best;
  };
  BestSingle best;
  tbb::this_task_arena::isolate([&] {
    best = tbb::parallel_reduce(tbb::blocked_range<size_t>(0, candidates.size(), kPrepareGrain), BestSingle{}, scan,
                                better_of);
  });
  // A stop may have cut some blocks short, so the partial best is thrown away.
  return stopped() ? BestSingle{} : best;
}

// Runs the lazy greedy over a state it borrows and changes. Call build_heap once, then run; the
// counters and best density are meaningful only afterwards. Entries hold pointers into the
// prepared table, which must therefore outlive this object.
class Greedy {
 public:
  Greedy(const SubmodularInputs& in, const IndexedNeeds& needs, const PreparedTable& table,
         interval::SelectionState& state)
      : in_(in), needs_(needs), table_(table), state_(state), per_file_cap_(per_file_cap(in.budget)) {
    // Tokens the core phase already spent in a file count towards that file's cap, and its files
    // count as selected for the admission test.
    for (const Fragment& f : state_.selected) {
      per_file_[std::string(f.id.path_view())] += tokens::tokens_of(f);
      selected_paths_.insert(std::string(f.id.path_view()));
    }
  }

  void build_heap(const FragmentRefs& candidates) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (!resource::poll_every(i, kHeapPollPeriod, 0)) return;
      const PreparedCandidate& c = table_.of(candidates[i]);
      if (tokens::tokens_of(*c.fragment) == 0) continue;
      // Stamp 0 equals the initial take count, so these densities are current until the first
      // take. The utility state must not change between building the heap and running.
      heap_.push({&c, -density(c), 0});
    }
  }

  // The first pass holds each file to its cap and sets aside what exceeds it. If budget is left,
  // the second pass returns those entries to whatever remains in the heap and ignores the cap.
  void run() {
    pass(true);
    if (!deferred_.empty() && state_.remaining > 0) {
      for (const HeapEntry& e : deferred_) heap_.push(e);
      deferred_.clear();
      pass(false);
    }
  }

  uint64_t iterations() const { return iterations_; }
  double best_density() const { return cp_; }
  bool heap_empty() const { return heap_.empty(); }

 private:
  double density(const PreparedCandidate& c) const { return gain_density(c, needs_, state_.utility); }

  bool usable(const PreparedCandidate& c, uint32_t left) const {
    return tokens::tokens_of(*c.fragment) <= left && !state_.intervals.overlaps(c.fragment->id);
  }

  // Pops until an entry computed since the last take; stale ones are re-rated.
  std::optional<HeapEntry> pop_fresh(uint32_t left) {
    // Rather than re-rating the whole heap after each choice, only entries that reach the top are
    // re-rated. This yields the highest density as long as choices only lower the others, since an
    // old key is then an upper bound.
    while (!heap_.empty()) {
      HeapEntry e = heap_.top();
      heap_.pop();
      // Dropping the entry for good is right: the remaining budget only shrinks and the chosen
      // intervals only grow, so it could not become usable later.
      if (!usable(*e.candidate, left)) continue;
      if (e.stamp >= takes_) return e;
      // The new stamp makes the entry current, so it is returned if it reaches the top again
      // before the next take.
      heap_.push({e.candidate, -density(*e.candidate), takes_});
    }
    return std::nullopt;
  }

  uint64_t file_used(std::string_view path) const {
    auto it = per_file_.find(path);
    return it == per_file_.end() ? 0 : it->second;
  }

  void pass(bool capped) {
    while (!heap_.empty() && state_.remaining > 0) {
      ++iterations_;
      if (!resource::poll_every(iterations_, kGreedyPollPeriod, 0)) return;
      std::optional<HeapEntry> entry = pop_fresh(state_.remaining);
      if (!entry) return;
      const double d = -entry->key;
      // Written as a negation so that a NaN density ends the pass too.
      if (!(d > 0.0)) return;
      // Counted before the outcome is known, so a refused or deferred entry also makes older
      // stamps stale. That costs some re-rating but changes no density.
      ++takes_;
      const PreparedCandidate& prepared = *entry->candidate;
      const Fragment& c = *prepared.fragment;
      const std::string_view path = c.id.path_view();
      // A file that is neither selected nor admitted is skipped before the best density is
      // updated, so it cannot raise the stopping threshold.
      if (in_.admitted_files && !selected_paths_.contains(path) && !in_.admitted_files->contains(path)) continue;
      cp_ = std::max(cp_, d);
      const uint64_t used = file_used(path);
      // The first fragment of a file passes whatever its size. With a cap of 100, a 150-token
      // fragment of an untouched file is taken, while a 50-token one in a file already at 60 is
      // deferred.
      if (capped && used > 0 && used + tokens::tokens_of(c) > per_file_cap_) {
        deferred_.push_back({&prepared, -d, takes_});
        continue;
      }
      // Ends the pass once density falls below a fraction of the best seen. With tau 0.1 and a
      // best of 2.0, anything under 0.2 stops it.
      if (cp_ > 0.0 && d < in_.tau * cp_) return;
      choose(prepared);
    }
  }

  // Keeps the file totals, selection, intervals, budget and utility in step. A change that leaves
  // one out would let later candidates overlap, overspend or be rated against an old state.
  void choose(const PreparedCandidate& prepared) {
    const Fragment& c = *prepared.fragment;
    selected_paths_.insert(std::string(c.id.path_view()));
    per_file_[std::string(c.id.path_view())] += tokens::tokens_of(c);
    state_.selected.push_back(c);
    state_.intervals.record(c.id);
    state_.remaining -= std::min(state_.remaining, tokens::tokens_of(c));
    commit_candidate(prepared, needs_, state_.utility);
  }

  const SubmodularInputs& in_;
  const IndexedNeeds& needs_;
  const PreparedTable& table_;
  interval::SelectionState& state_;
  const uint32_t per_file_cap_;
  CandidateHeap heap_;
  std::vector<HeapEntry> deferred_;
  PathTokens per_file_;
  PathSet selected_paths_;
  // Entries popped and considered so far; a heap entry with a smaller stamp is stale.
  uint32_t takes_ = 0;
  uint64_t iterations_ = 0;
  // The highest density met in either pass, deferred entries included; it only rises.
  double cp_ = 0.0;
};

// The non-core fragments in list order, then the core fragments the core
// phase left over, in core order.
FragmentRefs greedy_pool(const std::vector<Fragment>& fragments, const types::FragmentIdSet& core_ids,
                         const types::FragmentIdSet& leftover) {
  // Core fragments are sorted apart so the leftovers follow in cost order. The pointers refer into
  // the given list, as the prepared table requires.
  FragmentRefs pool, core;
  for (const Fragment& f : fragments) (core_ids.contains(f.id) ? core : pool).push_back(&f);
  std::stable_sort(core.begin(), core.end(), [](const Fragment* a, const Fragment* b) { return cost_order(*a, *b); });
  for (const Fragment* f : core)
    if (leftover.contains(f->id)) pool.push_back(f);
  return pool;
}

// The pool clear of the chosen lines, with signature fallbacks. A stopped run
// gets none: its heap building would end at the first poll, before any push.
FragmentRefs greedy_candidates(const FragmentRefs& pool, const SpansByPath& chosen, uint32_t r0) {
  if (stopped()) return {};
  const FragmentRefs clear = without_overlaps(pool, chosen);
  return signature_fallbacks(clear, start_line_sizes(clear), r0);
}

// Sums in 64 bits and clamps at the largest 32-bit value instead of wrapping round.
uint32_t token_sum(const std::vector<Fragment>& fragments) {
  uint64_t sum = 0;
  for (const Fragment& f : fragments) sum += tokens::tokens_of(f);
  return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
}

}  // namespace

ObjectiveResult select_submodular(const SubmodularInputs& in) {
  ObjectiveResult result;
  if (in.fragments.empty()) {
    result.stop_reason = 1;
    return result;
  }
  // Sorted before the core phase, which receives the fragments in this order.
  std::vector<Fragment> core = fragments_in_set(in.fragments, in.core_ids);
  sort_core_order(core);
  const FragmentMap substitutes = build_substitutes(in.fragments, core, in.excerpts);
  const IndexedNeeds needs(in.needs);

  interval::SelectionState state = interval::relevance_cap(in.core_ids, in.scores, in.budget, in.path_multipliers, in.root);
  // Registered before the core phase, whether or not a substitute ends up being chosen.
  for (const auto& [id, substitute] : substitutes) state.substituted_ids.insert(substitute.id);
  const types::FragmentIdSet handled = select_core_intervals(core, needs, state, in.budget, substitutes, in.excerpts,
                                                             in.file_priorities, in.overlap_weights);
  // With the budget used up by the core there is nothing to compare, so the greedy and its
  // preparation are skipped.
  if (state.remaining == 0) {
    result.objective_value = objective_value(state.utility);
    result.selected = std::move(state.selected);
    result.substituted_ids = std::move(state.substituted_ids);
    result.used_tokens = in.budget;
    result.stop_reason = 2;
    return result;
  }

  const std::vector<types::FragmentId> leftover_ids = ids_not_in(in.core_ids, handled);
  const types::FragmentIdSet leftover(leftover_ids.begin(), leftover_ids.end());
  const FragmentRefs pool = greedy_pool(in.fragments, in.core_ids, leftover);
  const PreparedTable table(in.fragments, prepare_all(in, needs, state.utility));
  // Copies, not references: the greedy changes the state in place, and the alternatives below must
  // be measured from the point where the core phase ended.
  const std::vector<Fragment> post_core_selected = state.selected;
  const interval::UtilityState post_core_utility = state.utility;
  const uint32_t r0 = state.remaining;

  const FragmentRefs candidates = greedy_candidates(pool, state.intervals.intervals_by_path, r0);
  Greedy greedy(in, needs, table, state);
  greedy.build_heap(candidates);
  greedy.run();
  const double g = objective_value(state.utility);

  // Rebuilt from the copied selection because the state's own intervals now include the greedy's
  // choices.
  ChosenIntervals post_core;
  PathSet post_core_paths;
  for (const Fragment& f : post_core_selected) {
    post_core.record(f.id);
    post_core_paths.insert(std::string(f.id.path_view()));
  }
  // Without a second admission set every file passes; otherwise files the core phase selected pass
  // even if the set lacks them.
  auto admitted_second = [&](const Fragment& f) {
    return !in.second_admission || post_core_paths.contains(f.id.path_view()) ||
           in.second_admission->contains(f.id.path_view());
  };
  // First alternative: the core result plus the one fragment that gains most on top of it and fits
  // the budget left after the core.
  const BestSingle a = best_single(pool, table, needs, post_core_utility, [&](const Fragment& f) {
    return tokens::tokens_of(f) <= r0 && !post_core.overlaps(f.id) && admitted_second(f);
  });
  // A stopped selection weighs no alternative, also when the stop fell after
  // the first scan: it keeps the core and what the greedy chose.
  std::optional<interval::SelectionState> fresh;
  BestSingle b;
  if (!stopped()) {
    // The second alternative is rated from an empty state, so its gain is not reduced by needs the
    // core already covers.
    fresh = interval::relevance_cap(in.core_ids, in.scores, in.budget, in.path_multipliers, in.root);
    b = best_single(table.all(), table, needs, fresh->utility, [&](const Fragment& f) {
      return tokens::tokens_of(f) >= 1 && tokens::tokens_of(f) <= in.budget && admitted_second(f);
    });
  }
  std::optional<std::pair<const Fragment*, double>> kept;
  if (a.fragment && !stopped()) {
    // A gain is only the increase, so the starting objective is added to make it comparable with
    // the greedy's total.
    const double value = a.gain + objective_value(post_core_utility);
    if (value > g) kept.emplace(a.fragment, value);
  }
  if (b.fragment && !stopped()) {
    const double value = b.gain + objective_value(fresh->utility);
    const double best = kept ? kept->second : g;
    // It must strictly beat the better of the greedy and the first alternative: with 4.0 and 4.5,
    // it needs more than 4.5. It must also fit beside the core without overlap, since the core is
    // kept.
    if (value > best && tokens::tokens_of(*b.fragment) <= r0 && !post_core.contains(b.fragment->id) &&
        !post_core.overlaps(b.fragment->id))
      kept.emplace(b.fragment, value);
  }

  result.substituted_ids = std::move(state.substituted_ids);
  result.greedy_iters = greedy.iterations();
  if (kept) {
    // Replaces the greedy's additions but not the core, then appends the winning fragment.
    result.selected = post_core_selected;
    result.selected.push_back(*kept->first);
    result.objective_value = kept->second;
    result.used_tokens = token_sum(result.selected);
    result.stop_reason = 5;
    return result;
  }
  // The greedy only appends, so an unchanged size means it added nothing.
  const bool chose_nothing = state.selected.size() == post_core_selected.size();
  result.objective_value = g;
  result.used_tokens = in.budget - state.remaining;
  const double threshold = in.tau * greedy.best_density();
  // The order of the tests matters, as several can hold at once: a spent budget is reported ahead
  // of a zero objective, and both ahead of running out of candidates.
  if (state.remaining == 0) {
    result.stop_reason = 2;
  } else if (g <= 0.0) {
    result.stop_reason = 3;
  } else if (state.selected.empty() || threshold <= 0.0 || chose_nothing || greedy.heap_empty()) {
    result.stop_reason = 1;
  } else {
    result.stop_reason = 4;
    // The value the unspent tokens would bring at the threshold density: tau 0.1, best density 2.0
    // and 50 tokens left give 0.2 * 50 = 10.
    result.stopping_certificate = threshold * static_cast<double>(state.remaining);
  }
  result.selected = std::move(state.selected);
  return result;
}

}  // namespace tavolin::interval
