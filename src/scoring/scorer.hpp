// The scorer interface and what every scorer returns, with the two pieces of
// work the scorers share: the graph road (edges, file seeds, file admission,
// graph) and the candidate list handed to selection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "edges/admission.hpp"
#include "edges/builder.hpp"
#include "graph/passes.hpp"
#include "graph/project_graph.hpp"
#include "pipeline/request/changed_range.hpp"
#include "resource/run_budget.hpp"
#include "scoring/orders.hpp"
#include "types/fragment_refs.hpp"

namespace tavolin::scoring {

using PathSet = std::unordered_set<std::string>;
using types::copies_of;
using types::FragmentRefs;
using types::refs_of;

struct ScoreResult {
  std::vector<types::Fragment> fragments;  // the candidates, in FragmentId order
  graph::ProjectGraph graph;               // empty for "bm25"
  ScoreMap scores;                         // a fragment without an entry has no score
  edges::FileAdmission admission;          // absent for "bm25" and when admission is off
  double graph_build_ms = 0.0;
  uint64_t ppr_forward_pushes = 0;
  uint64_t ppr_backward_pushes = 0;
  bool ppr_truncated = false;
};

// One scoring mode's scorer: a small immutable value, called once per request.
class Scorer {
 public:
  virtual ~Scorer() = default;
  // Never fails; limits reached on the way are recorded in the budget.
  virtual ScoreResult score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                            std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                            const ScoreMap& seed_weights, const PathSet& discovered_paths,
                            const resource::BudgetHandle& budget) const = 0;
};

// The graph the "ppr" and "ego" scorers score on, with what was made on the way.
struct GraphRoad {
  graph::ProjectGraph graph;
  ScoreMap file_seeds;
  edges::FileAdmission admission;
  double graph_build_ms = 0.0;  // from the start of the road to the built graph
};

// Every core fragment at 1.0, and the largest fragment of each core file that
// is not core itself at the "containment" weight.
ScoreMap file_seed_fragments(std::span<const types::Fragment> fragments, const types::FragmentIdSet& core);

// Edges (without the heavy builder lists above 2000 fragments), file seeds,
// file admission and the graph, under the budget (which must not be null).
GraphRoad run_graph_road(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                         edges::Root repo_root, const resource::BudgetHandle& budget);

// The ids of the referenced fragments.
types::FragmentIdSet ids_of(const FragmentRefs& fragments);

// The fragments that are core or score above zero, in their order.
FragmentRefs retain_core_or_scored(FragmentRefs fragments, const types::FragmentIdSet& core, const ScoreMap& scores);

// Without the non-core, non-signature fragments that lie strictly inside a
// core fragment of their file.
FragmentRefs drop_nested_in_core(FragmentRefs fragments, const types::FragmentIdSet& core);

// At most 30 fragments per file outside the core files (the best by score,
// then FragmentId), then everything in FragmentId order.
FragmentRefs cap_fragments_per_file(FragmentRefs fragments, const types::FragmentIdSet& core, const ScoreMap& scores);

// The candidate list of the graph scorers: the semantic-neighbour filter,
// then the three steps above. A stopped run's list is its core alone.
FragmentRefs semantic_neighbour_refs(FragmentRefs fragments, const types::FragmentIdSet& core, const ScoreMap& scores,
                                     const graph::ProjectGraph& graph);

// semantic_neighbour_refs over every fragment, copied out.
std::vector<types::Fragment> semantic_neighbours(std::span<const types::Fragment> fragments,
                                                 const types::FragmentIdSet& core, const ScoreMap& scores,
                                                 const graph::ProjectGraph& graph);

}  // namespace tavolin::scoring
