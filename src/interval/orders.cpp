/*
 * Decides which of two fragments goes first, by token cost, by priority and weight density, or by
 * one measure alone. The comparators lean on small lookups that turn an absent map or entry into
 * zero, so callers may pass null priorities or weights. The sorts hand a comparator to
 * std::stable_sort, which leaves equal elements in their input order. Nothing here keeps state
 * between calls.
 */
#include "interval/orders.hpp"

#include <algorithm>

#include "scoring/orders.hpp"
#include "tokens/fragment_tokens.hpp"

namespace tavolin::interval {
namespace {

uint32_t line_span(const types::Fragment& f) { return f.id.end - f.id.start + 1; }
// An empty fragment is moved behind those of ordinary size instead of winning as the cheapest.
uint32_t cost_rank(const types::Fragment& f) {
  const uint32_t n = tokens::tokens_of(f);
  return n == 0 ? kZeroTokensRank : n;
}

}  // namespace

bool cost_order(const types::Fragment& a, const types::Fragment& b) {
  if (cost_rank(a) != cost_rank(b)) return cost_rank(a) < cost_rank(b);
  if (line_span(a) != line_span(b)) return line_span(a) < line_span(b);
  return a.id.start < b.id.start;
}

void sort_core_order(std::vector<types::Fragment>& fragments) {
  std::stable_sort(fragments.begin(), fragments.end(), cost_order);
}

Representative representative(const types::Fragment& fragment, const FragmentMap& substitutes,
                              const FragmentMap& excerpts) {
  // Both pointers refer into the arguments, so the fragment and the maps must outlive the result.
  // A 10-line fragment takes an excerpt of 5 lines but not one of 6.
  Representative r{&fragment, nullptr};
  if (auto it = excerpts.find(fragment.id);
      it != excerpts.end() && static_cast<double>(line_span(fragment)) * 0.5 >= static_cast<double>(line_span(it->second)))
    r.form = &it->second;
  // The comparison is with the form just chosen, so this step must come after the excerpt; an
  // equal token count gives no alternative.
  if (auto it = substitutes.find(fragment.id);
      it != substitutes.end() && tokens::tokens_of(it->second) < tokens::tokens_of(*r.form))
    r.alternative = &it->second;
  return r;
}

uint8_t priority_of(const FilePriorities* priorities, std::string_view path) {
  if (!priorities) return 0;
  auto it = priorities->find(path);
  return it == priorities->end() ? 0 : it->second;
}

double weight_of(const WeightMap* weights, const types::Fragment& fragment) {
  if (!weights) return 0.0;
  auto it = weights->find(fragment.id);
  return it == weights->end() ? 0.0 : it->second;
}

bool interval_order(const FilePriorities* priorities, const WeightMap* weights, const types::Fragment& a,
                    uint32_t ta, const types::Fragment& b, uint32_t tb) {
  const uint8_t pa = priority_of(priorities, a.id.path_view());
  const uint8_t pb = priority_of(priorities, b.id.path_view());
  if (pa != pb) return pa < pb;
  // The floor of 1 avoids a division by zero. Weight 6 over 3 tokens gives 2 and goes ahead of
  // weight 5 over 5 tokens.
  const double da = weight_of(weights, a) / static_cast<double>(std::max<uint32_t>(ta, 1));
  const double db = weight_of(weights, b) / static_cast<double>(std::max<uint32_t>(tb, 1));
  // The swapped arguments put the larger density first.
  if (scoring::total_order_key(da) != scoring::total_order_key(db)) return scoring::total_order_less(db, da);
  if (int c = a.id.path_view().compare(b.id.path_view()); c != 0) return c < 0;
  if (a.id.start != b.id.start) return a.id.start < b.id.start;
  return a.id.end < b.id.end;
}

std::vector<uint8_t> priority_levels(const std::vector<types::Fragment>& fragments, const FilePriorities* priorities) {
  std::vector<uint8_t> levels;
  for (const auto& f : fragments) levels.push_back(priority_of(priorities, f.id.path_view()));
  std::sort(levels.begin(), levels.end());
  // std::unique drops only adjacent repeats, hence the sort before it: 2, 0, 2 becomes 0, 2, 2 and
  // then 0, 2.
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return levels;
}

bool token_order(const types::Fragment& a, const types::Fragment& b) {
  return tokens::tokens_of(a) < tokens::tokens_of(b);
}

void sort_by_tokens(std::vector<types::Fragment>& fragments) {
  std::stable_sort(fragments.begin(), fragments.end(), token_order);
}

bool weight_order(const BoltzmannCandidate& a, const BoltzmannCandidate& b) { return b.weight < a.weight; }

void sort_by_weight(std::vector<BoltzmannCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), weight_order);
}

}  // namespace tavolin::interval
