#include "edges/admission.hpp"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <span>
#include <vector>

#include "env/env.hpp"

namespace tavolin::edges {
namespace {

// Weighted edges must be heavier than this to carry admission.
constexpr double kAdmissionWeight = 0.05;
constexpr int kMaxHops = 2;

bool admission_on() { return env::usable_value("TAVOLIN_FILE_ADMISSION") != "0"; }

bool weighted_dependency(const graph::RawEdge& e) {
  using graph::EdgeCategory;
  switch (e.category) {
    case EdgeCategory::Semantic:
    case EdgeCategory::Config:
    case EdgeCategory::ConfigGeneric:
    case EdgeCategory::Document:
    case EdgeCategory::TestEdge: return e.weight > kAdmissionWeight;
    default: return false;
  }
}

// Each node's undirected neighbours in one flat table: an edge adds its target
// to its source's row and its source to its target's row, in edge order, as
// lists grown edge by edge would hold them, without a list per node.
struct NeighbourRows {
  std::vector<uint32_t> begin;  // row n is [begin[n], begin[n + 1])
  std::vector<uint32_t> nodes;
};

template <class Qualifies>
NeighbourRows neighbour_rows(const graph::EdgeBuildResult& run, Qualifies qualifies) {
  NeighbourRows rows;
  rows.begin.assign(run.nodes.size() + 1, 0);
  for (const graph::RawEdge& e : run.edges) {
    if (!qualifies(e)) continue;
    ++rows.begin[e.source + 1];
    ++rows.begin[e.target + 1];
  }
  for (size_t n = 1; n < rows.begin.size(); ++n) rows.begin[n] += rows.begin[n - 1];
  rows.nodes.resize(rows.begin.back());
  std::vector<uint32_t> next(rows.begin.begin(), rows.begin.end() - 1);
  for (const graph::RawEdge& e : run.edges) {
    if (!qualifies(e)) continue;
    rows.nodes[next[e.source]++] = e.target;
    rows.nodes[next[e.target]++] = e.source;
  }
  return rows;
}

// Node number -> its file's place among the node table's runs of one path
// (the table is sorted by path), so a file's path is looked up once.
std::vector<uint32_t> file_of_nodes(const graph::NodeTable& nodes) {
  std::vector<uint32_t> file(nodes.size());
  uint32_t current = 0;
  for (size_t n = 1; n < nodes.size(); ++n) {
    if (nodes[n].path != nodes[n - 1].path && nodes[n].path_view() != nodes[n - 1].path_view()) ++current;
    file[n] = current;
  }
  return file;
}

// The seeds' node numbers, ascending: the seeds are few, the nodes many.
std::vector<uint32_t> seed_nodes(const graph::EdgeBuildResult& run, const types::FragmentIdMap<double>& seeds) {
  std::vector<uint32_t> nodes;
  nodes.reserve(seeds.size());
  for (const auto& [id, weight] : seeds)
    if (auto node = run.node_index.find(id); node != run.node_index.end()) nodes.push_back(node->second);
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

template <class Qualifies>
SharedPathSet reach(const graph::EdgeBuildResult& run, const std::vector<uint32_t>& file_of,
                    std::span<const uint32_t> seeds, Qualifies qualifies) {
  const NeighbourRows rows = neighbour_rows(run, qualifies);
  SharedPathSet reached;
  std::vector<char> visited(run.nodes.size(), 0);
  std::vector<char> file_reached(run.nodes.empty() ? 0 : file_of.back() + 1, 0);
  auto add_path = [&](uint32_t n) {
    if (file_reached[file_of[n]]) return;
    file_reached[file_of[n]] = 1;
    reached.insert(run.nodes[n].path);
  };
  std::vector<uint32_t> frontier;
  for (const uint32_t n : seeds) {
    visited[n] = 1;
    frontier.push_back(n);
    add_path(n);
  }
  for (int hop = 0; hop < kMaxHops && !frontier.empty(); ++hop) {
    std::vector<uint32_t> next;
    for (uint32_t n : frontier) {
      for (uint32_t i = rows.begin[n]; i < rows.begin[n + 1]; ++i) {
        const uint32_t neighbour = rows.nodes[i];
        if (visited[neighbour]) continue;
        visited[neighbour] = 1;
        add_path(neighbour);
        next.push_back(neighbour);
      }
    }
    frontier = std::move(next);
  }
  return reached;
}

}  // namespace

FileAdmission admit_files(const graph::EdgeBuildResult& run, const types::FragmentIdMap<double>& seeds) {
  FileAdmission admission;
  if (!admission_on()) return admission;
  const std::vector<uint32_t> file_of = file_of_nodes(run.nodes);
  const std::vector<uint32_t> seeds_at = seed_nodes(run, seeds);
  // The two reaches read the same edges and share nothing else: side by side.
  tbb::parallel_invoke(
      [&] { admission.protected_reach = reach(run, file_of, seeds_at, [](const graph::RawEdge& e) { return e.is_protected; }); },
      [&] { admission.weighted_reach = reach(run, file_of, seeds_at, weighted_dependency); });
  return admission;
}

}  // namespace tavolin::edges
