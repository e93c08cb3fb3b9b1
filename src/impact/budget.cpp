#include "impact/budget.hpp"

#include <algorithm>
#include <compare>
#include <optional>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "impact/text_report.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::impact {
namespace {

constexpr size_t kFileListHead = 24;
constexpr size_t kLayoutHead = 8;
constexpr size_t kUnanalysedHead = 6;
// Trimmed states measured side by side; the run doubles up to the largest.
constexpr size_t kFirstMeasuredRun = 4;
constexpr size_t kLargestMeasuredRun = 64;

// Keeps the first `head` entries; true when something was cut.
template <class T>
bool cut_to_head(std::vector<T>& list, size_t head, uint64_t& omitted) {
  if (list.size() <= head) return false;
  omitted += list.size() - head;
  list.resize(head);
  return true;
}

bool drop_candidate_caller(ImpactReport& report) {
  for (ChangedDefinition& definition : report.changed) {
    auto last = std::find_if(definition.callers.rbegin(), definition.callers.rend(), is_candidate);
    if (last == definition.callers.rend()) continue;
    definition.callers.erase(std::next(last).base());
    ++report.truncated;
    ++report.truncated_candidates;
    return true;
  }
  return false;
}

template <class T>
bool drop_last(std::vector<T>& list, uint64_t& omitted) {
  if (list.empty()) return false;
  list.pop_back();
  ++omitted;
  return true;
}

bool shows_nothing(const ChangedDefinition& definition) {
  return definition.callers.empty() && !definition.unresolved && definition.compatible_callers == 0;
}

bool drop_silent_definition(ImpactReport& report) {
  auto last = std::find_if(report.changed.rbegin(), report.changed.rend(), shows_nothing);
  if (last == report.changed.rend()) return false;
  report.changed.erase(std::next(last).base());
  ++report.definitions_omitted;
  return true;
}

// The definition whose last caller is weakest among those with at least
// `min_callers` callers; the earlier one on equal weights.
ChangedDefinition* weakest_definition(ImpactReport& report, size_t min_callers) {
  ChangedDefinition* weakest = nullptr;
  for (ChangedDefinition& definition : report.changed) {
    if (definition.callers.size() < min_callers) continue;
    if (!weakest || std::strong_order(definition.callers.back().weight, weakest->callers.back().weight) < 0)
      weakest = &definition;
  }
  return weakest;
}

void count_dropped_caller(ImpactReport& report, const ImpactCaller& caller) {
  ++report.truncated;
  if (is_untested(caller)) ++report.untested_omitted;
}

// Drops the weakest caller; false when trimming has to stop.
bool drop_weakest_caller(ImpactReport& report) {
  ChangedDefinition* chosen = weakest_definition(report, 2);
  if (!chosen) chosen = weakest_definition(report, 1);
  if (!chosen) return false;
  if (chosen->callers.size() >= 2) {
    count_dropped_caller(report, chosen->callers.back());
    chosen->callers.pop_back();
    return true;
  }
  if (chosen->unresolved) return false;
  count_dropped_caller(report, chosen->callers.back());
  report.changed.erase(report.changed.begin() + (chosen - report.changed.data()));
  ++report.definitions_omitted;
  return true;
}

// One trimming step; false when nothing more can go.
bool trim_step(ImpactReport& report) {
  cut_to_head(report.untracked_files, kFileListHead, report.untracked_files_omitted);
  return cut_to_head(report.changed_files, kFileListHead, report.changed_files_omitted) ||
         cut_to_head(report.layout_only, kLayoutHead, report.layout_only_omitted) ||
         cut_to_head(report.unanalysed_files, kUnanalysedHead, report.unanalysed_files_omitted) ||
         drop_candidate_caller(report) || drop_last(report.contracts, report.contracts_omitted) ||
         drop_last(report.stale_references, report.stale_references_omitted) || drop_silent_definition(report) ||
         drop_weakest_caller(report);
}

bool is_trimmed_empty(const ImpactReport& report) {
  return report_is_empty(report) && report.stale_references_omitted == 0 && report.truncated == 0 &&
         report.contracts_omitted == 0;
}

// The next `count` trimmed states after `from`, fewer when trimming ends;
// `stuck` then receives the state whose step could cut nothing more.
std::vector<ImpactReport> next_states(const ImpactReport& from, size_t count, std::optional<ImpactReport>& stuck) {
  std::vector<ImpactReport> states;
  states.reserve(count);
  while (states.size() < count) {
    ImpactReport next = states.empty() ? from : states.back();
    if (!trim_step(next)) {
      stuck = std::move(next);
      break;
    }
    states.push_back(std::move(next));
  }
  return states;
}

// The steps do not depend on the cost, so the states ahead are fixed and
// their renderings can be measured on the pool; the first that fits is
// taken, as measuring one state after another would.
void trim_until_fits(ImpactReport& report, uint32_t budget, const CostMeasure& cost) {
  for (size_t run = kFirstMeasuredRun;; run = std::min(run * 2, kLargestMeasuredRun)) {
    std::optional<ImpactReport> stuck;
    std::vector<ImpactReport> states = next_states(report, run, stuck);
    std::vector<uint32_t> costs(states.size());
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, states.size(), [&](size_t i) { costs[i] = cost(states[i]); });
    });
    for (size_t i = 0; i < states.size(); ++i)
      if (costs[i] <= budget) {
        report = std::move(states[i]);
        return;
      }
    if (stuck) {
      report = std::move(*stuck);
      return;
    }
    report = std::move(states.back());
  }
}

}  // namespace

void fit_to_budget(ImpactReport& report, uint32_t budget, const CostMeasure& cost) {
  report.budget_tokens = budget;
  while (cost(report) > budget)
    if (!trim_step(report)) break;
  report.empty = is_trimmed_empty(report);
}

void fit_to_budget_pooled(ImpactReport& report, uint32_t budget, const CostMeasure& cost) {
  report.budget_tokens = budget;
  if (cost(report) > budget) trim_until_fits(report, budget, cost);
  report.empty = is_trimmed_empty(report);
}

uint32_t text_tokens(const ImpactReport& report) {
  return tokens::text_token_cost(render_text(report, TextForm::CommandLine));
}

uint32_t hook_text_tokens(const ImpactReport& report) { return tokens::text_token_cost(render_text(report, TextForm::Hook)); }

}  // namespace tavolin::impact
