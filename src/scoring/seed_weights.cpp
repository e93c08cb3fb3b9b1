#include "scoring/seed_weights.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/core_fragments.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::scoring {
namespace {

// Ranges or fragments between two quiet looks at the budget: a stopped run
// leaves a pass within a few microseconds.
constexpr uint64_t kPollStride = 256;

std::string_view path_of(const pipeline::ChangedRange& range) {
  return range.path ? std::string_view(*range.path) : std::string_view();
}

uint64_t line_count(core::ChangedLines lines) {
  return lines.last < lines.first ? 1 : uint64_t{lines.last} - lines.first + 1;
}

using CoreFragments = std::vector<const types::Fragment*>;

// The core fragments in list order, found with one look-up each, so that the
// steps below walk a handful of fragments instead of the whole list per range.
CoreFragments core_in_order(const types::FragmentIdSet& core, std::span<const types::Fragment> fragments) {
  CoreFragments found;
  if (core.empty()) return found;
  for (const types::Fragment& f : fragments)
    if (core.contains(f.id)) found.push_back(&f);
  return found;
}

// The core fragments of each path in list order: a range only ever meets
// fragments of its own path, so each range walks its path's few.
std::unordered_map<std::string_view, CoreFragments> core_by_path(const CoreFragments& core_fragments) {
  std::unordered_map<std::string_view, CoreFragments> by_path;
  for (const types::Fragment* f : core_fragments) by_path[f->id.path_view()].push_back(f);
  return by_path;
}

// Step one: every overlapping range adds to a core fragment's weight, in
// range order and then list order.
ScoreMap overlap_weights(std::span<const pipeline::ChangedRange> ranges, const CoreFragments& core_fragments,
                         SeedWeightMode mode) {
  const std::unordered_map<std::string_view, CoreFragments> by_path = core_by_path(core_fragments);
  ScoreMap weights;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (!resource::check_every(i, kPollStride)) break;
    const auto group = by_path.find(path_of(ranges[i]));
    if (group == by_path.end()) continue;
    const core::ChangedLines lines = core::changed_lines(ranges[i]);
    for (const types::Fragment* f : group->second) {
      if (lines.last < f->id.start || f->id.end < lines.first) continue;
      double add = mode == SeedWeightMode::LineCount
                       ? static_cast<double>(line_count(lines))
                       : static_cast<double>(std::min(f->id.end, lines.last)) - std::max(f->id.start, lines.first) + 1;
      weights[f->id] += add;
    }
  }
  return weights;
}

// Step two: an unweighted core container carries the weights of the
// weighted fragments inside it (never another container found here). Each
// path's weights are summed in the map's own order.
void add_enclosing_types(const CoreFragments& core_fragments, ScoreMap& weights) {
  std::unordered_map<std::string_view, std::vector<const ScoreMap::value_type*>> weighted_by_path;
  for (const ScoreMap::value_type& entry : weights) weighted_by_path[entry.first.path_view()].push_back(&entry);
  std::vector<std::pair<types::FragmentId, double>> found;
  for (size_t i = 0; i < core_fragments.size(); ++i) {
    if (!resource::check_every(i, kPollStride)) break;
    const types::Fragment* f = core_fragments[i];
    if (weights.contains(f->id) || !core::is_container_kind(f->kind)) continue;
    const auto weighted = weighted_by_path.find(f->id.path_view());
    if (weighted == weighted_by_path.end()) continue;
    double sum = 0.0;
    for (const ScoreMap::value_type* entry : weighted->second)
      if (entry->first.start >= f->id.start && entry->first.end <= f->id.end) sum += entry->second;
    if (sum != 0.0) found.emplace_back(f->id, sum);
  }
  for (auto& [id, weight] : found) weights.emplace(std::move(id), weight);
}

// Step three: what is still unweighted takes the largest line count among
// its file's ranges.
void add_remaining(std::span<const pipeline::ChangedRange> ranges, const types::FragmentIdSet& core,
                   ScoreMap& weights) {
  std::unordered_map<std::string_view, uint64_t> largest_of_path;
  for (const pipeline::ChangedRange& range : ranges) {
    uint64_t& largest = largest_of_path[path_of(range)];
    largest = std::max(largest, line_count(core::changed_lines(range)));
  }
  uint64_t visited = 0;
  for (const types::FragmentId& id : core) {
    if (!resource::check_every(visited++, kPollStride)) break;
    if (weights.contains(id)) continue;
    const auto largest = largest_of_path.find(id.path_view());
    if (largest != largest_of_path.end()) weights.emplace(id, static_cast<double>(largest->second));
  }
}

}  // namespace

ScoreMap seed_weights(std::span<const pipeline::ChangedRange> ranges, const types::FragmentIdSet& core,
                      std::span<const types::Fragment> fragments, SeedWeightMode mode) {
  const CoreFragments core_fragments = core_in_order(core, fragments);
  ScoreMap weights = overlap_weights(ranges, core_fragments, mode);
  if (!weights.empty()) add_enclosing_types(core_fragments, weights);
  add_remaining(ranges, core, weights);
  return weights;
}

}  // namespace tavolin::scoring
