// The line spans a selection has taken, per file, with the two tests every
// later choice must pass: a span that overlaps what was taken is refused, and
// a span that lies inside a taken one is already shown.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "types/fragment.hpp"

namespace tavolin::interval {

using Span = std::pair<uint32_t, uint32_t>;  // (start line, end line), inclusive
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;
using SpansByPath = std::unordered_map<std::string, std::vector<Span>, PathHash, std::equal_to<>>;

// Overlap: a taken pair (ps, pe) of the file with ps <= e and s < pe, not equal
// to (s, e). A span may start on the last line of a taken one, not end on its first.
bool overlaps(const SpansByPath& spans, std::string_view path, Span span);
// Covered: a taken pair (ps, pe) with ps <= s and e <= pe, not equal to (s, e).
bool covers(const SpansByPath& spans, std::string_view path, Span span);

inline Span span_of(const types::FragmentId& id) { return {id.start, id.end}; }

class ChosenIntervals {
 public:
  // Adds the id and inserts its span at its sorted place; equal spans stay side by side.
  void record(const types::FragmentId& id);
  // Drops the id and one copy of its span.
  void remove(const types::FragmentId& id);
  bool contains(const types::FragmentId& id) const { return selected_ids.contains(id); }
  bool overlaps(const types::FragmentId& id) const { return interval::overlaps(intervals_by_path, id.path_view(), span_of(id)); }
  bool covers(const types::FragmentId& id) const { return interval::covers(intervals_by_path, id.path_view(), span_of(id)); }

  SpansByPath intervals_by_path;  // each list sorted by (start, end)
  types::FragmentIdSet selected_ids;
};

}  // namespace tavolin::interval
