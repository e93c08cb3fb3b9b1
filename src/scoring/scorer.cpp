#include "scoring/scorer.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "edges/base.hpp"
#include "edges/run.hpp"
#include "env/settings.hpp"
#include "graph/edge_weights.hpp"
#include "graph/passes.hpp"
#include "languages/extensions.hpp"
#include "platform/clock.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::scoring {
namespace {

bool is_signature(types::FragmentKind kind) { return kind >= types::FragmentKind::FunctionSignature; }

bool is_code_extension(std::string_view extension) { return languages::CODE_EXTENSIONS->contains(extension); }

// A range (rs, re) strictly contains (s, e): it starts before and ends no
// earlier, or starts with it and ends later.
bool strictly_inside(const types::FragmentId& range, const types::FragmentId& f) {
  return (range.start < f.start && f.end <= range.end) || (range.start == f.start && f.end < range.end);
}

// Fragments per task of a filter over the pool.
constexpr size_t kFilterGrain = 2048;

// The fragments that `keep` answers true for, in list order; asked over the
// pool, since a large tree's list takes two lookups per fragment.
template <class Keep>
FragmentRefs kept_in_order(FragmentRefs fragments, Keep&& keep) {
  std::vector<char> kept(fragments.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, fragments.size(), kFilterGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                        for (size_t i = r.begin(); i != r.end(); ++i) kept[i] = keep(*fragments[i]) ? 1 : 0;
                      });
  });
  size_t out = 0;
  for (size_t i = 0; i < fragments.size(); ++i)
    if (kept[i]) fragments[out++] = fragments[i];
  fragments.resize(out);
  return fragments;
}

std::unordered_set<std::string_view> core_paths(const types::FragmentIdSet& core) {
  std::unordered_set<std::string_view> paths;
  for (const types::FragmentId& id : core) paths.insert(id.path_view());
  return paths;
}

// The fragments of the core's files, in list order; a file's fragments come
// together, so each run of one path is looked up once.
std::vector<const types::Fragment*> fragments_of_core_files(std::span<const types::Fragment> fragments,
                                                            const types::FragmentIdSet& core) {
  const std::unordered_set<std::string_view> paths = core_paths(core);
  std::vector<const types::Fragment*> found;
  bool wanted = false;
  for (size_t i = 0; i < fragments.size(); ++i) {
    const types::Fragment& f = fragments[i];
    if (i == 0 || f.id.path_view() != fragments[i - 1].id.path_view()) wanted = paths.contains(f.id.path_view());
    if (wanted) found.push_back(&f);
  }
  return found;
}

}  // namespace

ScoreMap file_seed_fragments(std::span<const types::Fragment> fragments, const types::FragmentIdSet& core) {
  ScoreMap seeds;
  for (const types::FragmentId& id : core) seeds.emplace(id, 1.0);
  double containment = edge_weights::EDGE_WEIGHTS->at("containment").forward;
  edges::base::RepresentativeMap largest = edges::base::largest_fragment_per_file_refs(fragments_of_core_files(fragments, core));
  for (const types::FragmentId& id : core) {
    auto it = largest.find(id.path_view());
    if (it == largest.end() || core.contains(it->second)) continue;
    seeds.emplace(it->second, containment);
  }
  return seeds;
}

GraphRoad run_graph_road(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                         edges::Root repo_root, const resource::BudgetHandle& budget) {
  platform::Instant started = platform::now();
  bool skip_heavy = fragments.size() > edges::HEAVY_REQUEST_FRAGMENTS;
  GraphRoad road;
  // The file seeds read only the fragments and the core: found on the pool
  // beside the edge run, they no longer hold up the end of a stopped one.
  tbb::task_group seeding;
  seeding.run([&] { road.file_seeds = file_seed_fragments(fragments, core); });
  graph::EdgeBuildResult edges = edges::build_all_edges(fragments, repo_root, skip_heavy, budget);
  seeding.wait();
  road.admission = edges::admit_files(edges, road.file_seeds);
  road.graph = graph::build_graph(std::move(edges));
  road.graph_build_ms = platform::elapsed_ms(started);
  return road;
}

types::FragmentIdSet ids_of(const FragmentRefs& fragments) {
  types::FragmentIdSet ids;
  ids.reserve(fragments.size());
  for (const types::Fragment* f : fragments) ids.insert(f->id);
  return ids;
}

FragmentRefs retain_core_or_scored(FragmentRefs fragments, const types::FragmentIdSet& core, const ScoreMap& scores) {
  return kept_in_order(std::move(fragments), [&](const types::Fragment& f) {
    if (core.contains(f.id)) return true;
    auto it = scores.find(f.id);
    return it != scores.end() && it->second > 0.0;
  });
}

FragmentRefs drop_nested_in_core(FragmentRefs fragments, const types::FragmentIdSet& core) {
  std::unordered_map<std::string_view, std::vector<types::FragmentId>> ranges;
  for (const types::Fragment* f : fragments)
    if (core.contains(f->id)) ranges[f->id.path_view()].push_back(f->id);
  return kept_in_order(std::move(fragments), [&](const types::Fragment& f) {
    if (core.contains(f.id) || is_signature(f.kind)) return true;
    auto it = ranges.find(f.id.path_view());
    if (it == ranges.end()) return true;
    return std::ranges::none_of(it->second, [&](const types::FragmentId& r) { return strictly_inside(r, f.id); });
  });
}

FragmentRefs cap_fragments_per_file(FragmentRefs fragments, const types::FragmentIdSet& core, const ScoreMap& scores) {
  const size_t cap = env::FilteringSettings::get().per_file_fragment_limit;
  std::unordered_set<std::string_view> protected_paths = core_paths(core);
  std::unordered_map<std::string_view, FragmentRefs> groups;
  FragmentRefs kept;
  kept.reserve(fragments.size());
  for (const types::Fragment* f : fragments) {
    if (protected_paths.contains(f->id.path_view())) kept.push_back(f);
    else groups[f->id.path_view()].push_back(f);
  }
  MappedScoreDesc by_score = cmp_mapped_score_desc(scores);
  for (auto& [path, group] : groups) {
    if (group.size() > cap) {
      std::stable_sort(group.begin(), group.end(), [&](const auto* a, const auto* b) { return by_score(*a, *b); });
      group.resize(cap);
    }
    kept.insert(kept.end(), group.begin(), group.end());
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return fragment_id_less(*a, *b); });
  return kept;
}

namespace {
// The core fragments among `fragments`, in FragmentId order as the full
// filter leaves them.
FragmentRefs core_alone(FragmentRefs fragments, const types::FragmentIdSet& core) {
  FragmentRefs kept = kept_in_order(std::move(fragments), [&](const types::Fragment& f) { return core.contains(f.id); });
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return fragment_id_less(*a, *b); });
  return kept;
}
}  // namespace

// A run stopped before or between the steps keeps the core alone: every
// later pass (the selection, the document) walks each fragment kept here,
// and a partial answer needs only the change itself.
FragmentRefs semantic_neighbour_refs(FragmentRefs fragments, const types::FragmentIdSet& core, const ScoreMap& scores,
                                     const graph::ProjectGraph& graph) {
  if (!resource::check_every(0, 1)) return core_alone(std::move(fragments), core);
  FragmentRefs kept = graph::semantic_neighbour_files(std::move(fragments), core, graph, is_code_extension);
  if (!resource::check_every(0, 1)) return core_alone(std::move(kept), core);
  kept = retain_core_or_scored(std::move(kept), core, scores);
  kept = drop_nested_in_core(std::move(kept), core);
  if (!resource::check_every(0, 1)) return core_alone(std::move(kept), core);
  return cap_fragments_per_file(std::move(kept), core, scores);
}

std::vector<types::Fragment> semantic_neighbours(std::span<const types::Fragment> fragments,
                                                 const types::FragmentIdSet& core, const ScoreMap& scores,
                                                 const graph::ProjectGraph& graph) {
  return copies_of(semantic_neighbour_refs(refs_of(fragments), core, scores, graph));
}

}  // namespace tavolin::scoring
