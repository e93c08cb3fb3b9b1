#include "scoring/seed_weights.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/core_fragments.hpp"

namespace tavolin::scoring {
namespace {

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

// Step one: every overlapping range adds to a core fragment's weight.
ScoreMap overlap_weights(std::span<const pipeline::ChangedRange> ranges, const CoreFragments& core_fragments,
                         SeedWeightMode mode) {
  ScoreMap weights;
  for (const pipeline::ChangedRange& range : ranges) {
    core::ChangedLines lines = core::changed_lines(range);
    for (const types::Fragment* f : core_fragments) {
      if (f->id.path_view() != path_of(range)) continue;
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
// weighted fragments inside it (never another container found here).
void add_enclosing_types(const CoreFragments& core_fragments, ScoreMap& weights) {
  std::vector<std::pair<types::FragmentId, double>> found;
  for (const types::Fragment* f : core_fragments) {
    if (weights.contains(f->id) || !core::is_container_kind(f->kind)) continue;
    double sum = 0.0;
    for (const auto& [id, weight] : weights)
      if (id.path_view() == f->id.path_view() && id.start >= f->id.start && id.end <= f->id.end) sum += weight;
    if (sum != 0.0) found.emplace_back(f->id, sum);
  }
  for (auto& [id, weight] : found) weights.emplace(std::move(id), weight);
}

// Step three: what is still unweighted takes the largest line count among
// its file's ranges.
void add_remaining(std::span<const pipeline::ChangedRange> ranges, const types::FragmentIdSet& core,
                   ScoreMap& weights) {
  for (const types::FragmentId& id : core) {
    if (weights.contains(id)) continue;
    uint64_t largest = 0;
    for (const pipeline::ChangedRange& range : ranges)
      if (path_of(range) == id.path_view()) largest = std::max(largest, line_count(core::changed_lines(range)));
    if (largest > 0) weights.emplace(id, static_cast<double>(largest));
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
