// The ego walk: from each seed, a breadth-first walk over the graph in both
// edge directions up to a depth, reporting each reached node's hop count and
// the best product of the seed value and edge weights along a shortest path.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graph/project_graph.hpp"

namespace tavolin::graph {

struct EgoSeed {
  uint32_t node = 0;
  double value = 0.0;
};

struct EgoReach {
  uint32_t node = 0;
  uint32_t hops = 0;  // 0 for the seed itself
  double value = 0.0;
  bool operator==(const EgoReach&) const = default;
};

// One list per seed, in seed order, each in ascending node number. Seeds are
// walked in parallel; the result never depends on scheduling.
std::vector<std::vector<EgoReach>> ego_reach(const CsrAdjacency& forward, const CsrAdjacency& reverse,
                                             uint32_t depth, std::span<const EgoSeed> seeds);

}  // namespace tavolin::graph
