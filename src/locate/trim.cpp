/*
 * Shrinks a document to its token budget by dropping items in rounds, each sized by the last
 * estimate and followed by a fresh one. Context items go first, from the end, then repeats of a
 * file, so each file left with changed items keeps one.
 */
#include "locate/trim.hpp"

#include <algorithm>
#include <unordered_set>

#include "locate/document.hpp"

namespace tavolin::locate {
namespace {

// The last item without role; else the last whose file has an earlier item; else none.
std::optional<size_t> item_to_drop(const std::vector<LocateItem>& items) {
  for (size_t i = items.size(); i-- > 0;)
    if (!items[i].role) return i;
  std::unordered_set<std::string_view> seen;
  std::optional<size_t> last_repeat;
  // For paths a, b, a, b this ends at index 3; with distinct paths nothing may be dropped.
  for (size_t i = 0; i < items.size(); ++i)
    if (!seen.insert(items[i].path).second) last_repeat = i;
  return last_repeat;
}

// One round: drops items until their own texts' tokens cover the excess; the number dropped.
size_t drop_round(std::vector<LocateItem>& items, uint64_t excess) {
  size_t dropped = 0;
  while (excess > 0) {
    const std::optional<size_t> at = item_to_drop(items);
    if (!at) break;
    const uint64_t cost = item_tokens(items[*at]);
    // Stops at zero, since the unsigned difference would wrap.
    excess = cost >= excess ? 0 : excess - cost;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
    ++dropped;
  }
  return dropped;
}

void note_budget_exceeded(std::vector<resource::LimitReason>& reasons) {
  const resource::LimitReason reason = resource::LimitReason::SelectionBudgetExceeded;
  // Later rounds must not add the reason twice.
  if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
  std::sort(reasons.begin(), reasons.end());
}

}  // namespace

void trim_to_budget(LocateDocument& doc) {
  const uint64_t budget = doc.budget_tokens;
  // Zero means no limit.
  if (budget == 0) return;
  for (uint64_t estimate = estimate_document_tokens(doc); estimate > budget;
       estimate = estimate_document_tokens(doc)) {
    const size_t dropped = drop_round(doc.items, estimate - budget);
    // Nothing droppable is left, so the document may stay over budget.
    if (dropped == 0) return;
    doc.overflow_count += dropped;
    doc.summary = summarize_items(doc.items);
    doc.item_count = doc.items.size();
    note_budget_exceeded(doc.coverage.limit_reasons);
  }
}

}  // namespace tavolin::locate
