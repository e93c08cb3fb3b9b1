// Graph-model stages over one million raw builder edges: node numbering,
// pair counting, damping with merging and capping, graph construction and an
// ego walk. Prints one "stage seconds" line per stage (best of the repeats).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "graph/damping.hpp"
#include "graph/ego.hpp"
#include "graph/project_graph.hpp"

namespace {

using namespace tavolin;

double best_of(int repeats, const std::function<void()>& stage) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    stage();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Fragments of 20000 files, ten per file.
std::vector<types::FragmentId> fragment_ids(size_t files, uint32_t per_file) {
  std::vector<types::FragmentId> ids;
  for (size_t f = 0; f < files; ++f) {
    auto path = make_shared_text("src/module" + std::to_string(f) + "/file.py");
    for (uint32_t k = 0; k < per_file; ++k) ids.push_back(types::fragment_id(path, k * 20 + 1, k * 20 + 20));
  }
  return ids;
}

// Builders of the usual categories; targets drawn with a heavy tail so that
// hubs and capped sources occur, one report per pair within a builder.
std::vector<graph::BuilderEdges> builder_edges(size_t nodes, size_t total, std::mt19937_64& rng) {
  using C = graph::EdgeCategory;
  const C categories[] = {C::Semantic, C::Semantic, C::Semantic, C::Structural, C::Sibling,
                          C::Config,   C::Document, C::Similarity, C::History,  C::TestEdge};
  std::uniform_int_distribution<uint32_t> any(0, static_cast<uint32_t>(nodes - 1));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<graph::BuilderEdges> out;
  for (C c : categories) {
    graph::BuilderEdges b{{}, c, 1.0};
    std::unordered_set<uint64_t> seen;
    while (b.edges.size() < total / std::size(categories)) {
      uint32_t s = unit(rng) < 0.02 ? any(rng) % 50 : any(rng);  // a few sources above the cap
      uint32_t t = static_cast<uint32_t>(std::pow(unit(rng), 3.0) * static_cast<double>(nodes - 1));
      if (seen.insert((uint64_t{s} << 32) | t).second) b.edges.push_back({0.05 + unit(rng) * 0.9, s, t});
    }
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  std::mt19937_64 rng(42);
  std::vector<types::FragmentId> ids = fragment_ids(20000, 10);
  std::shuffle(ids.begin(), ids.end(), rng);

  graph::EdgeBuildResult numbered;
  double numbering = best_of(repeats, [&] {
    numbered = {};
    numbered.nodes = ids;
    std::sort(numbered.nodes.begin(), numbered.nodes.end());
    numbered.nodes.erase(std::unique(numbered.nodes.begin(), numbered.nodes.end()), numbered.nodes.end());
    numbered.node_index = graph::NodeIndex(numbered.nodes);
  });

  std::vector<graph::BuilderEdges> builders = builder_edges(numbered.nodes.size(), 1'000'000, rng);
  // Grouped by source, as the edge run hands them over.
  for (graph::BuilderEdges& b : builders)
    std::sort(b.edges.begin(), b.edges.end(), [](const auto& x, const auto& y) { return x.source < y.source; });
  size_t raw = 0;
  for (const auto& b : builders) raw += b.edges.size();

  double counting = best_of(repeats, [&] { (void)graph::damping_context(numbered.nodes, builders, 64); });
  graph::DampedEdges damped;
  std::vector<std::vector<graph::BuilderEdges>> inputs(static_cast<size_t>(repeats), builders);  // consumed; copied before the clock runs
  int input = 0;
  double damping =
      best_of(repeats, [&] { damped = graph::damp_and_cap_edges(numbered.nodes, std::move(inputs[input++]), 64); });

  std::vector<types::Fragment> fragments(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) fragments[i].id = ids[i];
  std::vector<graph::EdgeBuildResult> results;  // copies made before the clock runs
  for (int r = 0; r < repeats; ++r) results.push_back({numbered.nodes, damped.edges, damped.stats, numbered.node_index});
  graph::ProjectGraph graph;
  int next = 0;
  double building = best_of(repeats, [&] { graph = graph::build_graph(std::move(results[next++])); });

  std::vector<graph::EgoSeed> seeds;
  for (uint32_t i = 0; i < 200; ++i) seeds.push_back({i * 997 % static_cast<uint32_t>(numbered.nodes.size()), 1.0});
  double ego = best_of(repeats, [&] { (void)graph::ego_reach(graph.forward, graph.reverse, 2, seeds); });

  std::printf("raw_edges %zu\nnodes %zu\nfinal_edges %zu\nnodes_capped %llu\n", raw, numbered.nodes.size(),
              graph.edge_count(), static_cast<unsigned long long>(damped.stats.nodes_capped));
  std::printf("number_nodes %.4f\ncount_pairs %.4f\ndamp_and_cap %.4f\nbuild_graph %.4f\nego_walk_200_seeds %.4f\n",
              numbering, counting, damping, building, ego);
  return 0;
}
