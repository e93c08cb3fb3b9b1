// The per-fragment provenance dump: one JSON line per scored fragment telling
// its identity, size, score, core and selection membership, hop distance from
// the core, discovery source and incoming mass per edge category. Written for
// diagnosis only; nothing reads it back.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>

#include "graph/passes.hpp"
#include "graph/project_graph.hpp"
#include "types/fragment.hpp"
#include "util/result.hpp"

namespace tavolin::provenance {

// File path -> name of the discovery source that brought the file in.
using DiscoveryMap = std::unordered_map<std::string, std::string>;

// What the dump reads of a scored run.
struct ScoredRun {
  std::span<const types::Fragment> fragments;
  const graph::ProjectGraph& graph;
  const graph::ScoreMap& scores;
  const types::FragmentIdSet& core;
  const DiscoveryMap& discovery;
};

// TAVOLIN_PROVENANCE_DUMP when it is set, valid Unicode and not empty: the
// path the selection dumps to, used unchanged.
std::optional<std::string> dump_path_from_env();

// Replaces the file at `dump_path` (creating missing parent directories) with
// one line per fragment of the run, in the natural order of identifiers.
// Returns the first input/output error; lines written before it stay.
Status<std::error_code> fragment_provenance(const ScoredRun& run, std::span<const types::Fragment> selected,
                                            const std::string& dump_path);

}  // namespace tavolin::provenance
