// The fallback edge filter: the tag-based builder's name matches are kept
// only where one end file still lacks dedicated semantic coverage and is of a
// kind that coverage does not speak for.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph/damping.hpp"
#include "types/fragment.hpp"

namespace tavolin::edges {

// One builder's translated edges with its category, factor and fallback flag.
struct BuilderRun {
  graph::BuilderEdges edges;
  bool is_fallback = false;
};

// Built once per run; the texts view the node table's and fragments' paths.
struct FallbackCoverage {
  std::unordered_set<std::string_view> covered_files;  // ends of non-fallback semantic edges
  std::unordered_map<std::string_view, std::string_view> content_languages;  // extensionless files
  std::unordered_set<std::string> covered_kinds;
  std::unordered_set<std::string_view> definition_files;
};

FallbackCoverage build_fallback_coverage(const graph::NodeTable& nodes, std::span<const BuilderRun> runs,
                                         std::span<const types::Fragment> fragments);

bool fallback_endpoint_open(const FallbackCoverage& coverage, std::string_view path);

// Drops the fallback builders' edges whose two end files are both closed,
// keeping the order of the rest; nothing happens without a fallback builder.
void filter_fallback_edges(std::vector<BuilderRun>& runs, const graph::NodeTable& nodes,
                           std::span<const types::Fragment> fragments);

}  // namespace tavolin::edges
