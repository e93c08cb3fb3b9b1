// Fragments with content and kinds, ranges and roads over hand-made graphs for
// the scorer tests.
#pragma once

#include <string>
#include <vector>

#include "graph_test_support.hpp"
#include "identifiers/identifiers.hpp"
#include "pipeline/request/changed_range.hpp"
#include "scoring/scorer.hpp"

namespace tavolin::scoring::testing {

using graph::testing::edge;
using graph::testing::fid;

inline types::Fragment frag(const std::string& path, uint32_t start, uint32_t end,
                            types::FragmentKind kind = types::FragmentKind::Function, const std::string& content = "") {
  types::Fragment f;
  f.id = fid(path, start, end);
  f.kind = kind;
  f.content = make_shared_text(content);
  f.identifiers = identifiers::identifier_set(content, identifiers::FRAGMENT_MIN_LEN);
  f.token_count = end - start + 1;
  return f;
}

inline pipeline::ChangedRange range(const std::string& path, uint32_t new_start, uint32_t new_count,
                                    uint32_t old_start = 0, uint32_t old_count = 0) {
  return {make_shared_text(path), new_start, new_count, old_start, old_count};
}

// A road over these fragments and edges between their node numbers (the
// fragments' ids in natural order), seeded as the graph road seeds.
inline GraphRoad road_of(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                         std::vector<graph::RawEdge> edges) {
  std::vector<types::FragmentId> ids;
  for (const types::Fragment& f : fragments) ids.push_back(f.id);
  GraphRoad road;
  road.graph = graph::build_graph(graph::testing::numbered(ids, std::move(edges)));
  road.file_seeds = file_seed_fragments(fragments, core);
  return road;
}

// The node number of an id in the natural order of these fragments' ids.
inline uint32_t node_of(const std::vector<types::Fragment>& fragments, const types::FragmentId& id) {
  uint32_t n = 0;
  for (const types::Fragment& f : fragments) n += f.id < id ? 1 : 0;
  return n;
}

inline double score_of(const ScoreMap& scores, const types::FragmentId& id) {
  auto it = scores.find(id);
  return it == scores.end() ? -1.0 : it->second;
}

}  // namespace tavolin::scoring::testing
