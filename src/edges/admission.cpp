#include "edges/admission.hpp"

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

template <class Qualifies>
SharedPathSet reach(const graph::EdgeBuildResult& run, const types::FragmentIdMap<double>& seeds, Qualifies qualifies) {
  std::vector<std::vector<uint32_t>> adjacency(run.nodes.size());
  for (const graph::RawEdge& e : run.edges) {
    if (!qualifies(e)) continue;
    adjacency[e.source].push_back(e.target);
    adjacency[e.target].push_back(e.source);
  }
  SharedPathSet reached;
  std::vector<bool> visited(run.nodes.size(), false);
  std::vector<uint32_t> frontier;
  for (uint32_t n = 0; n < run.nodes.size(); ++n) {
    if (!seeds.contains(run.nodes[n])) continue;
    visited[n] = true;
    frontier.push_back(n);
    reached.insert(run.nodes[n].path);
  }
  for (int hop = 0; hop < kMaxHops && !frontier.empty(); ++hop) {
    std::vector<uint32_t> next;
    for (uint32_t n : frontier) {
      for (uint32_t neighbour : adjacency[n]) {
        if (visited[neighbour]) continue;
        visited[neighbour] = true;
        reached.insert(run.nodes[neighbour].path);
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
  if (admission_on()) admission.protected_reach = reach(run, seeds, [](const graph::RawEdge& e) { return e.is_protected; });
  if (admission_on()) admission.weighted_reach = reach(run, seeds, weighted_dependency);
  return admission;
}

}  // namespace tavolin::edges
