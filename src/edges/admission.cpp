#include "edges/admission.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "env/settings.hpp"

namespace tavolin::edges {
namespace {

// Weighted edges must be heavier than this to carry admission.
constexpr double kAdmissionWeight = 0.05;
constexpr int kMaxHops = 2;

bool admission_on() { return env::file_admission_on(); }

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

// Edges per task of a hop's scan.
constexpr size_t kScanBlock = size_t{1} << 14;

// One walk's marks, a byte per node. During a hop's scan the frontier and
// the reached marks are only read and `next` is only set, from any thread.
struct Walk {
  std::vector<uint8_t> reached, frontier, next;

  explicit Walk(size_t nodes) : reached(nodes, 0), frontier(nodes, 0), next(nodes, 0) {}
  void seed(uint32_t node) { reached[node] = frontier[node] = 1; }
  void step(const graph::RawEdge& e) {
    if (frontier[e.source]) offer(e.target);
    if (frontier[e.target]) offer(e.source);
  }
  // The nodes the hop reached first become the frontier.
  void advance() {
    for (size_t n = 0; n < next.size(); ++n) {
      frontier[n] = next[n];
      reached[n] |= next[n];
      next[n] = 0;
    }
  }

 private:
  void offer(uint32_t node) {
    if (!reached[node]) std::atomic_ref<uint8_t>(next[node]).store(1, std::memory_order_relaxed);
  }
};

// The nodes within kMaxHops undirected hops of the seeds, for both walks at
// once: a hop is one scan of the edges over the pool. Only the set of nodes
// reached is asked for, so no neighbour rows are built (two passes over
// every edge and a scattered write per end, for the few nodes near the seeds).
std::pair<Walk, Walk> reach(const graph::EdgeBuildResult& run, std::span<const uint32_t> seeds) {
  Walk protected_walk(run.nodes.size()), weighted_walk(run.nodes.size());
  for (const uint32_t n : seeds) {
    protected_walk.seed(n);
    weighted_walk.seed(n);
  }
  for (int hop = 0; hop < kMaxHops && !seeds.empty(); ++hop) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, run.edges.size(), kScanBlock),
                      [&](const tbb::blocked_range<size_t>& r) {
                        for (size_t i = r.begin(); i != r.end(); ++i) {
                          const graph::RawEdge& e = run.edges[i];
                          if (e.is_protected) protected_walk.step(e);
                          if (weighted_dependency(e)) weighted_walk.step(e);
                        }
                      });
    tbb::parallel_invoke([&] { protected_walk.advance(); }, [&] { weighted_walk.advance(); });
  }
  return {std::move(protected_walk), std::move(weighted_walk)};
}

// The paths of the reached nodes, each file once.
SharedPathSet reached_paths(const graph::EdgeBuildResult& run, const std::vector<uint32_t>& file_of,
                            const Walk& walk) {
  SharedPathSet reached;
  std::vector<char> file_reached(run.nodes.empty() ? 0 : file_of.back() + 1, 0);
  for (uint32_t n = 0; n < walk.reached.size(); ++n) {
    if (!walk.reached[n] || file_reached[file_of[n]]) continue;
    file_reached[file_of[n]] = 1;
    reached.insert(run.nodes[n].path);
  }
  return reached;
}

}  // namespace

FileAdmission admit_files(const graph::EdgeBuildResult& run, const types::FragmentIdMap<double>& seeds) {
  FileAdmission admission;
  if (!admission_on()) return admission;
  const std::vector<uint32_t> file_of = file_of_nodes(run.nodes);
  const std::vector<uint32_t> seeds_at = seed_nodes(run, seeds);
  const auto [protected_walk, weighted_walk] = reach(run, seeds_at);
  tbb::parallel_invoke([&] { admission.protected_reach = reached_paths(run, file_of, protected_walk); },
                       [&] { admission.weighted_reach = reached_paths(run, file_of, weighted_walk); });
  return admission;
}

}  // namespace tavolin::edges
