// Hub damping and edge capping: turns every builder's node-numbered edges into
// the graph's final edge list. Edges into hub nodes and semantic edges that fan
// out into many files are damped, every builder keeps its strongest edges per
// source, reports of one pair from several builders merge, and every node
// keeps at most K out-edges.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <span>
#include <vector>

#include "graph/project_graph.hpp"
#include "resource/limits.hpp"

namespace tavolin::graph {

// One builder edge after translation to node numbers.
struct BuilderEdge {
  double weight = 0.0;
  uint32_t source = 0;
  uint32_t target = 0;
};

// Pairs kept as blocks instead of one by one: every node of a block's source
// group to every node of its target group, at the block's weight (an import
// links every fragment of one file to every fragment of another, millions of
// pairs that a block names in a few bytes). Groups are disjoint.
struct PairBlocks {
  struct Block {
    uint32_t source_group = 0;
    uint32_t target_group = 0;
    double weight = 0.0;
  };
  std::vector<uint32_t> nodes;             // the groups' nodes, group after group, each group ascending
  std::vector<uint32_t> group_starts = {0};  // group g: nodes[group_starts[g] .. group_starts[g + 1])
  std::vector<Block> blocks;               // at most one per ordered pair of groups, neither group empty
  uint64_t pairs_beside_edges = 0;         // the blocks' pairs that the builder's listed edges lack

  bool empty() const { return blocks.empty(); }
  std::span<const uint32_t> group(uint32_t g) const {
    return {nodes.data() + group_starts[g], group_starts[g + 1] - group_starts[g]};
  }
};

// One builder's edges, in the run order of builders, with its category and
// the multiplier of that category.
struct BuilderEdges {
  std::vector<BuilderEdge> edges;  // at most one per ordered pair; any order
  EdgeCategory category = EdgeCategory::Generic;
  double factor = 1.0;
  // More pairs of the builder; a pair both here and in `edges` takes the
  // weight in `edges`, which is never below the block's.
  PairBlocks blocks;

  // The builder's distinct pairs.
  uint64_t pair_count() const { return edges.size() + blocks.pairs_beside_edges; }
};

inline constexpr uint64_t SEMANTIC_DAMPING_MIN_FILES = resource::kFixedStageSettings.semantic_hub_source_count;
inline constexpr double PROTECTED_WEIGHT = 0.3;
inline constexpr double HUB_PERCENTILE = 0.95;

// The category of the first builder, in run order, that produced the pair.
struct PairCategory {
  uint32_t source = 0;
  uint32_t target = 0;
  EdgeCategory category = EdgeCategory::Generic;
};

// Working values counted once over all builders, then shared read-only.
struct DampingContext {
  std::vector<PairCategory> pair_categories;  // one per distinct pair, sorted by (source, target); only
                                              // damping_context fills it
  std::vector<uint32_t> target_counts;        // per node: distinct pairs into it
  std::vector<uint32_t> out_pair_counts;      // per node: distinct pairs out of it
  std::vector<uint32_t> semantic_file_counts; // per node: target files of its semantic pairs
  double hub_threshold = 0.0;                 // 95th percentile of the non-zero target counts
  std::vector<double> semantic_divisors;      // per source: sqrt of its files when damped, else 0
  std::vector<double> hub_divisors;           // per target: max(ln(1 + in-degree), 1) for a hub, else 0
  uint32_t max_edges_per_node = 1;            // K
};

struct DampedEdges {
  std::vector<RawEdge> edges;  // by source, then weight descending, then target
  BuildStats stats;            // the counters the graph carries
};

// Counts the pairs of all builders, blocks spelt out. The node table must be
// in the natural order of identifiers, and every edge's ends must be below its length.
DampingContext damping_context(const NodeTable& nodes, std::span<const BuilderEdges> builders,
                               uint64_t max_edges_per_node);

// One builder's damped edges, at most K per source, in no defined order
// (its blocks spelt out).
std::vector<RawEdge> damp_builder_edges(const BuilderEdges& builder, const DampingContext& context);

// Asked between runs of sources with the place it is asked from; false
// stops the step, which then keeps the edges of the sources it finished.
using KeepGoing = std::function<bool(const std::source_location&)>;

// The whole step: every source's pairs counted, then every source damped, cut
// per builder, merged and capped on its own, in parallel, straight from the
// builders' lists, which it groups by source in place unless they come so
// (as the edge run hands them over), and from their blocks, whose pairs are
// read per source and never spelt out.
DampedEdges damp_and_cap_edges(const NodeTable& nodes, std::vector<BuilderEdges> builders,
                               uint64_t max_edges_per_node, const KeepGoing& keep_going = {});

}  // namespace tavolin::graph
