// ScoredState: everything one scored request keeps for selection and for the
// documents built from it. Built once by the driver, read-only afterwards;
// only the shared run budget behind it changes (later selections record
// their own limits there).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "change_class/classify.hpp"
#include "change_class/runs.hpp"
#include "effective_config/effective_config.hpp"
#include "pipeline/change_collection.hpp"
#include "pipeline/revision.hpp"
#include "provenance/fragment_provenance.hpp"
#include "resource/run_budget.hpp"
#include "scoring/scorer.hpp"
#include "utility/needs.hpp"

namespace tavolin::pipeline {

struct ScoredState {
  ScoredState() = default;
  ScoredState(const ScoredState&) = default;
  ScoredState(ScoredState&&) = default;
  ScoredState& operator=(const ScoredState&) = default;
  ScoredState& operator=(ScoredState&&) = default;
  // A large state's tables, and its run budget when no one else holds it, are
  // freed side by side over the pool, on a thread of its own: the caller's
  // answer need not wait for them. The next large state's release, and the
  // unloading of the module, wait for that thread.
  ~ScoredState();

  std::string root;
  // Frees discovery's texts beside the later stages; joined when the last copy
  // of the state goes, since the texts hold the revision's reader and its git
  // child, which must not outlive the call.
  std::shared_ptr<std::jthread> texts_release;
  // The changed files' fragments, the discovered files' fragments, then the
  // signature fragments; token counts filled in, or left to their first reader
  // (tokens::tokens_of) when the run stopped before they were counted.
  std::vector<types::Fragment> fragments;
  types::FragmentIdSet core_ids;
  types::FragmentIdMap<types::Fragment> excerpts;  // core fragment -> its excerpt
  scoring::ScoreResult score;
  std::vector<utility::needs::Need> needs;

  std::vector<std::string> changed_files;    // absolute
  std::vector<std::string> untracked_files;  // absolute
  std::vector<std::string> deleted_files;    // relative
  std::vector<RenamePair> renamed_files;     // relative
  std::vector<std::string> lockfile_changes;
  std::vector<std::string> ignored_changes;
  provenance::DiscoveryMap discovered_sources;  // resolved path -> name of the source that reported it
  std::vector<std::string> revisions;
  std::optional<std::string> commit_message;
  std::vector<std::string> commit_messages;
  std::vector<change_class::ChangeClassEntry> change_classes;  // one per changed file, same order
  ProvenanceRequest provenance_input;
  resource::BudgetHandle budget;
  std::optional<std::string> staged_revision;
  std::optional<std::string> range_text;
  std::vector<change_class::ChangeRun> diff_files;  // the runs of files with a changed range
  scoring::ScoreMap overlap_seed_weights;
  effective_config::ScoringKnobs knobs;
  uint64_t policy_excluded_count = 0;
  uint64_t commit_count = 0;

  double pre_phase_ms = 0;
  double parse_changed_ms = 0;
  double universe_walk_ms = 0;
  double discovery_ms = 0;
  double parse_discovered_ms = 0;
  double tokenization_ms = 0;
  double graph_build_ms = 0;
  double scoring_ms = 0;

  uint32_t header_tokens = 0;
};

// The token cost of the result header: 4 per listed path or rename pair, the
// scaled count of the commit subject and those lines, and 24.
uint32_t header_token_cost(const ScoredState& state);

}  // namespace tavolin::pipeline
