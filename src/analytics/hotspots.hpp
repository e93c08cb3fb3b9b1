// Hotspots: the files of a project graph ranked by how many other files their
// fragments point to, for a reader who wants to know where to look first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/arguments.hpp"
#include "graph/repository_graph.hpp"

namespace tavolin::analytics {

struct Hotspot {
  std::string label;  // the file's relative path
  double score = 0.0;  // out_degree over the largest out_degree, times 0.5, four decimals
  uint32_t out_degree = 0;  // distinct other files linked to
};

// Every file with fragments, best first (score, then label), at most `top`;
// empty when no edge the filter admits leaves its file. Fails only on an
// unknown edge-type text.
Result<std::vector<Hotspot>, ArgumentError> hotspots(const graph::RepositoryGraph& handle, uint64_t top,
                                                     const std::optional<std::vector<std::string>>& edge_types);

}  // namespace tavolin::analytics
