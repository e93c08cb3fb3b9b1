// Read-only passes over a finished graph that explain and prune a scored run:
// dropping files tied to the seeds by one generic configuration edge only, the
// score mass flowing into each fragment per edge category, and each fragment's
// hop distance from the core set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "graph/project_graph.hpp"
#include "types/fragment_refs.hpp"

namespace tavolin::graph {

using ScoreMap = types::FragmentIdMap<double>;

struct CategoryMass {
  double total = 0.0;
  types::FragmentId top_source;  // the source of the largest single contribution
  double top_contribution = 0.0;
};

// Per target fragment, per category name (in byte order of the names).
using IncomingMass = types::FragmentIdMap<std::map<std::string_view, CategoryMass>>;

// Whether a lower-case extension with its leading dot names source code.
using CodeExtensionTest = std::function<bool(std::string_view)>;

using types::FragmentRefs;

// The fragments minus those of code files linked to the seed files only by
// at most one crossing "config_generic" edge and sharing no seed file's stem.
FragmentRefs semantic_neighbour_files(FragmentRefs fragments, const types::FragmentIdSet& seeds,
                                      const ProjectGraph& graph, const CodeExtensionTest& is_code_extension);

// Score times forward weight, summed per target and category over every edge;
// with `only`, for those targets alone (each one's masses as without it).
IncomingMass incoming_mass(const ProjectGraph& graph, const ScoreMap& scores,
                           const types::FragmentIdSet* only = nullptr);

// Undirected hop distance of every node from the core's nodes, by node number;
// kUnreached where no path leads.
inline constexpr uint32_t kUnreached = UINT32_MAX;
std::vector<uint32_t> seed_distances(const ProjectGraph& graph, const types::FragmentIdSet& core);

// Undirected hop distance from the core set; unreachable fragments are absent.
types::FragmentIdMap<uint32_t> seed_hops(const ProjectGraph& graph, const types::FragmentIdSet& core);

}  // namespace tavolin::graph
