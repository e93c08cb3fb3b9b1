#include "graph/passes.hpp"


#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph/lookups.hpp"
#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::graph {
namespace {

using PathSet = std::unordered_set<std::string_view>;

constexpr uint64_t kEdgesPerCheck = 4096;
constexpr uint64_t kNodesPerCheck = 1024;

std::unordered_set<std::string> seed_stems(const PathSet& seed_files) {
  std::unordered_set<std::string> stems;
  for (std::string_view path : seed_files)
    if (auto name = pathutil::file_name(path)) stems.insert(util::unicode_lower(pathutil::file_stem(*name)));
  return stems;
}

bool excluded(std::string_view path, uint32_t crossings, const std::unordered_set<std::string>& stems,
              const CodeExtensionTest& is_code_extension) {
  auto name = pathutil::file_name(path);
  if (!name) return false;
  auto extension = pathutil::file_extension(*name);
  if (!extension || !is_code_extension("." + util::unicode_lower(*extension))) return false;
  return crossings <= 1 && !stems.contains(util::unicode_lower(pathutil::file_stem(*name)));
}

// Per node, whether its file is among `files`: a file's nodes share one path
// text, looked up once a run, not at both ends of every edge.
std::vector<char> nodes_in_files(const NodeTable& nodes, const PathSet& files) {
  std::vector<char> inside(nodes.size(), 0);
  const std::string* run_path = nullptr;
  char run_inside = 0;
  for (size_t n = 0; n < nodes.size(); ++n) {
    if (n == 0 || nodes[n].path.get() != run_path) {
      run_path = nodes[n].path.get();
      run_inside = files.contains(nodes[n].path_view());
    }
    inside[n] = run_inside;
  }
  return inside;
}

}  // namespace

FragmentRefs semantic_neighbour_files(FragmentRefs fragments, const types::FragmentIdSet& seeds,
                                      const ProjectGraph& graph, const CodeExtensionTest& is_code_extension) {
  PathSet seed_files;
  for (const types::FragmentId& id : seeds) seed_files.insert(id.path_view());

  const std::vector<char> seed_node = nodes_in_files(*graph.nodes, seed_files);
  PathSet direct;
  std::unordered_map<std::string_view, uint32_t> generic;  // path -> crossing edges
  for (const CategoryTriple& t : graph.category_index) {
    bool source_seed = seed_node[t.source];
    if (source_seed == static_cast<bool>(seed_node[t.target])) continue;
    std::string_view other = (*graph.nodes)[source_seed ? t.target : t.source].path_view();  // never a seed file
    if (t.category == EdgeCategory::Semantic || t.category == EdgeCategory::Config) direct.insert(other);
    else if (t.category == EdgeCategory::ConfigGeneric) ++generic[other];
  }

  std::unordered_set<std::string> stems = seed_stems(seed_files);
  PathSet dropped;
  for (const auto& [path, crossings] : generic)
    if (!direct.contains(path) && excluded(path, crossings, stems, is_code_extension)) dropped.insert(path);

  if (!dropped.empty())
    std::erase_if(fragments, [&](const types::Fragment* f) { return dropped.contains(f->id.path_view()); });
  return fragments;
}

namespace {

// Node numbers of the targets asked for, as a mask.
std::vector<char> target_mask(const ProjectGraph& graph, const types::FragmentIdSet& only) {
  std::vector<char> mask(graph.nodes ? graph.nodes->size() : 0, 0);
  if (graph.node_index) {
    for (const types::FragmentId& id : only)
      if (auto it = graph.node_index->find(id); it != graph.node_index->end()) mask[it->second] = 1;
  } else {
    for (size_t n = 0; n < mask.size(); ++n) mask[n] = only.contains((*graph.nodes)[n]) ? 1 : 0;
  }
  return mask;
}

}  // namespace

IncomingMass incoming_mass(const ProjectGraph& graph, const ScoreMap& scores, const types::FragmentIdSet* only) {
  IncomingMass mass;
  if (scores.empty()) return mass;
  const std::vector<char> asked = only ? target_mask(graph, *only) : std::vector<char>();
  // The index comes grouped by source: a source's score is looked up once a run.
  std::optional<uint32_t> looked_up;
  const double* source_score = nullptr;  // null: no positive score
  uint64_t visited = 0;
  for (const CategoryTriple& t : graph.category_index) {
    // A stopped run gets no masses: a sum cut short would name a wrong total.
    if (!resource::check_every(visited++, kEdgesPerCheck)) return {};
    const types::FragmentId& source = (*graph.nodes)[t.source];
    if (looked_up != t.source) {
      looked_up = t.source;
      auto score = scores.find(source);
      source_score = score == scores.end() || !(score->second > 0.0) ? nullptr : &score->second;
    }
    if (!source_score || (only && !asked[t.target])) continue;
    auto weight = edge_weight(graph.forward, t.source, t.target);
    if (!weight || !(*weight > 0.0)) continue;
    double contribution = *source_score * *weight;

    auto& by_category = mass[(*graph.nodes)[t.target]];
    auto [entry, fresh] = by_category.try_emplace(category_name(t.category));
    CategoryMass& m = entry->second;
    if (fresh) m.top_source = source;
    m.total += contribution;
    if (contribution > m.top_contribution ||
        (contribution == m.top_contribution && source.path_view() < m.top_source.path_view())) {
      m.top_source = source;
      m.top_contribution = contribution;
    }
  }
  return mass;
}

std::vector<uint32_t> seed_distances(const ProjectGraph& graph, const types::FragmentIdSet& core) {
  std::vector<uint32_t> distance(graph.nodes->size(), kUnreached);
  std::deque<uint32_t> queue;
  for (const types::FragmentId& id : core) {
    if (auto it = graph.node_index->find(id); it != graph.node_index->end()) {
      distance[it->second] = 0;
      queue.push_back(it->second);
    }
  }
  // Shortest distances do not depend on the order neighbours are visited in,
  // so the two adjacencies serve as the undirected neighbour lists.
  auto visit = [&](const CsrAdjacency& adj, uint32_t x) {
    for (uint32_t i = adj.row_begin(x); i < adj.row_end(x); ++i) {
      uint32_t y = adj.columns[i];
      if (distance[y] != kUnreached) continue;
      distance[y] = distance[x] + 1;
      queue.push_back(y);
    }
  };
  // A stopped run keeps the distances found so far: a breadth-first search
  // sets each node's distance once, to its final value.
  for (uint64_t popped = 0; !queue.empty() && resource::check_every(popped, kNodesPerCheck); ++popped) {
    uint32_t x = queue.front();
    queue.pop_front();
    visit(graph.forward, x);
    visit(graph.reverse, x);
  }
  return distance;
}

types::FragmentIdMap<uint32_t> seed_hops(const ProjectGraph& graph, const types::FragmentIdSet& core) {
  types::FragmentIdMap<uint32_t> hops;
  for (const types::FragmentId& id : core) hops.emplace(id, 0);
  const std::vector<uint32_t> distance = seed_distances(graph, core);
  for (uint32_t node = 0; node < distance.size(); ++node)
    if (distance[node] != kUnreached) hops.emplace((*graph.nodes)[node], distance[node]);
  return hops;
}

}  // namespace tavolin::graph
