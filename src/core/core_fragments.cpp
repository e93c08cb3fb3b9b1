#include "core/core_fragments.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace tavolin::core {
namespace {

using Group = std::vector<const types::Fragment*>;
using Groups = std::unordered_map<std::string_view, Group>;

// The fragments of the ranges' paths, by path, in list order. A file's
// fragments are adjacent in the list, so each run of one path is judged once.
Groups group_by_path(std::span<const pipeline::ChangedRange> ranges, std::span<const types::Fragment> fragments) {
  std::unordered_set<std::string_view> changed;
  for (const pipeline::ChangedRange& range : ranges) changed.insert(range.path ? std::string_view(*range.path) : "");
  Groups groups;
  std::string_view run_path;
  Group* run_group = nullptr;
  bool first = true;
  for (const types::Fragment& f : fragments) {
    if (first || f.id.path_view() != run_path) {
      first = false;
      run_path = f.id.path_view();
      run_group = changed.contains(run_path) ? &groups[run_path] : nullptr;
    }
    if (run_group) run_group->push_back(&f);
  }
  return groups;
}

uint64_t span_of(const types::Fragment& f) { return uint64_t{f.id.end} - f.id.start + 1; }

// Definitions and sections before chunks, excerpts and signatures.
bool is_definition_or_section(types::FragmentKind kind) { return kind <= types::FragmentKind::Section; }

// The best of the fragments containing the lines: a definition kind, then the
// smaller span, start and end; the first of fully equal ones.
const types::Fragment* best_container(const Group& group, ChangedLines lines) {
  const types::Fragment* best = nullptr;
  auto key = [](const types::Fragment& f) {
    return std::tuple(!is_definition_or_section(f.kind), span_of(f), f.id.start, f.id.end);
  };
  for (const types::Fragment* f : group) {
    if (f->id.start > lines.first || lines.last > f->id.end) continue;
    if (best == nullptr || key(*f) < key(*best)) best = f;
  }
  return best;
}

bool add_overlapping(const Group& group, ChangedLines lines, types::FragmentIdSet& chosen) {
  bool any = false;
  for (const types::Fragment* f : group) {
    if (f->id.start <= lines.last && lines.first <= f->id.end) {
      chosen.insert(f->id);
      any = true;
    }
  }
  return any;
}

// The nearest fragment ending before the lines (largest end, then larger
// start, the last of equal ones) and the nearest starting after them
// (smallest start, then smaller end, the first of equal ones).
void add_neighbours(const Group& group, ChangedLines lines, types::FragmentIdSet& chosen) {
  const types::Fragment* before = nullptr;
  const types::Fragment* after = nullptr;
  for (const types::Fragment* f : group) {
    if (f->id.end < lines.first &&
        (before == nullptr || std::tuple(f->id.end, f->id.start) >= std::tuple(before->id.end, before->id.start)))
      before = f;
    if (f->id.start > lines.last &&
        (after == nullptr || std::tuple(f->id.start, f->id.end) < std::tuple(after->id.start, after->id.end)))
      after = f;
  }
  if (before != nullptr) chosen.insert(before->id);
  if (after != nullptr) chosen.insert(after->id);
}

void add_for_range(const Group& group, ChangedLines lines, types::FragmentIdSet& chosen) {
  if (const types::Fragment* container = best_container(group, lines)) {
    chosen.insert(container->id);
    return;
  }
  if (add_overlapping(group, lines, chosen)) return;
  add_neighbours(group, lines, chosen);
}

// Classes, structs and interfaces of the chosen paths that enclose a chosen
// fragment, judged against the set as it stands before any is added.
std::vector<types::FragmentId> enclosing_types(const Groups& groups, const types::FragmentIdSet& chosen) {
  std::unordered_map<std::string_view, std::vector<const types::FragmentId*>> chosen_by_path;
  for (const types::FragmentId& id : chosen) chosen_by_path[id.path_view()].push_back(&id);
  std::vector<types::FragmentId> found;
  for (const auto& [path, ids] : chosen_by_path) {
    auto group = groups.find(path);
    if (group == groups.end()) continue;
    for (const types::Fragment* f : group->second) {
      if (!is_container_kind(f->kind) || chosen.contains(f->id)) continue;
      for (const types::FragmentId* id : ids) {
        if (id->start >= f->id.start && id->end <= f->id.end) {
          found.push_back(f->id);
          break;
        }
      }
    }
  }
  return found;
}

}  // namespace

bool is_container_kind(types::FragmentKind kind) {
  return kind == types::FragmentKind::Class || kind == types::FragmentKind::Struct ||
         kind == types::FragmentKind::Interface;
}

ChangedLines changed_lines(const pipeline::ChangedRange& range) {
  if (range.new_count == 0) {
    uint32_t line = range.new_start < 2 && range.old_count != 0 ? 1 : range.new_start;
    return {line, line};
  }
  uint64_t last = uint64_t{range.new_start} + range.new_count - 1;
  return {range.new_start, static_cast<uint32_t>(std::min<uint64_t>(last, UINT32_MAX))};
}

types::FragmentIdSet core_fragments(std::span<const pipeline::ChangedRange> ranges,
                                    std::span<const types::Fragment> fragments) {
  Groups groups = group_by_path(ranges, fragments);
  types::FragmentIdSet chosen;
  for (const pipeline::ChangedRange& range : ranges) {
    auto group = groups.find(range.path ? std::string_view(*range.path) : std::string_view());
    if (group == groups.end()) continue;
    add_for_range(group->second, changed_lines(range), chosen);
  }
  for (types::FragmentId& id : enclosing_types(groups, chosen)) chosen.insert(std::move(id));
  return chosen;
}

}  // namespace tavolin::core
