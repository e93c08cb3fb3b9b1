/*
 * Keeps the taken line spans of each file in a list sorted by start, then end, and answers overlap
 * and cover questions from it. Both tests use a binary search to find the spans that start early
 * enough, then scan that prefix, so they depend on record and remove keeping the order.
 */
#include "interval/chosen_intervals.hpp"

#include <algorithm>

namespace tavolin::interval {
namespace {

const std::vector<Span>* spans_of(const SpansByPath& spans, std::string_view path) {
  auto it = spans.find(path);
  return it == spans.end() || it->second.empty() ? nullptr : &it->second;
}

// The pairs that start at or before `line`: only they can reach the span.
size_t count_starting_by(const std::vector<Span>& list, uint32_t line) {
  return std::upper_bound(list.begin(), list.end(), line, [](uint32_t l, const Span& s) { return l < s.first; }) -
         list.begin();
}

}  // namespace

bool overlaps(const SpansByPath& spans, std::string_view path, Span span) {
  const std::vector<Span>* list = spans_of(spans, path);
  if (!list) return false;
  const size_t k = count_starting_by(*list, span.second);
  // Ends are not sorted, so the nearest start is not enough: with (1,50) and (10,12) taken, a
  // query for (20,30) is hit by the first pair, not by the closer one.
  for (size_t i = 0; i < k; ++i) {
    if ((*list)[i].second > span.first && (*list)[i] != span) return true;
  }
  return false;
}

bool covers(const SpansByPath& spans, std::string_view path, Span span) {
  const std::vector<Span>* list = spans_of(spans, path);
  if (!list) return false;
  const size_t k = count_starting_by(*list, span.first);
  for (size_t i = 0; i < k; ++i) {
    const Span& p = (*list)[i];
    if (span.second <= p.second && p != span) return true;
  }
  return false;
}

void ChosenIntervals::record(const types::FragmentId& id) {
  selected_ids.insert(id);
  auto it = intervals_by_path.find(id.path_view());
  if (it == intervals_by_path.end()) it = intervals_by_path.emplace(std::string(id.path_view()), std::vector<Span>()).first;
  std::vector<Span>& list = it->second;
  const Span span = span_of(id);
  list.insert(std::upper_bound(list.begin(), list.end(), span), span);
}

void ChosenIntervals::remove(const types::FragmentId& id) {
  selected_ids.erase(id);
  auto it = intervals_by_path.find(id.path_view());
  if (it == intervals_by_path.end()) return;
  auto at = std::lower_bound(it->second.begin(), it->second.end(), span_of(id));
  // Equal spans recorded twice have an entry each, and one goes per call. A list emptied this way
  // stays in the map; spans_of treats it as absent.
  if (at != it->second.end() && *at == span_of(id)) it->second.erase(at);
}

}  // namespace tavolin::interval
