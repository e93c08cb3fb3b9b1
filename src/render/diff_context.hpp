// The diff-context document: the chosen fragments grouped by file, adjacent
// pieces of one file joined, each piece labelled (lines, kind, role, symbol)
// and carrying its text with credential-shaped strings redacted, beside the
// change summary of the diff. The pipeline completes it with provenance,
// coverage and latency.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "change_class/classify.hpp"
#include "graph/edge_category.hpp"
#include "provenance/provenance.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/redaction.hpp"
#include "types/fragment.hpp"
#include "util/shared_text.hpp"

namespace tavolin::render {

struct FragmentEntry {
  std::string path;
  std::string lines;  // "start-end"
  std::string_view kind;
  std::optional<std::string_view> role;  // only "changed"
  std::optional<std::string> symbol;
  SharedText content;  // null: absent
};

struct ChangeRecord {
  std::string path;
  change_class::ChangeClass change_class = change_class::ChangeClass::Content;
  bool represented = false;
  bool no_fragments = false;
};

struct EdgeEmission {
  std::string_view category;
  uint64_t raw = 0;
  uint64_t deduped = 0;
};

struct ContextLatency {
  double pre_phase_ms = 0, parse_changed_ms = 0, universe_walk_ms = 0, discovery_ms = 0, parse_discovered_ms = 0;
  double tokenization_ms = 0, graph_build_ms = 0, scoring_selection_ms = 0, total_ms = 0, scoring_ms = 0,
         selection_ms = 0;
  uint64_t candidate_count = 0, edge_count = 0, greedy_iters = 0, edges_before_cap = 0, edges_dropped_by_cap = 0,
           nodes_capped = 0, max_out_edges_per_node = 0;
  bool ppr_truncated = false;
  uint64_t ppr_forward_pushes = 0, ppr_backward_pushes = 0;
  double stopping_certificate = 0;
  uint64_t peak_rss_bytes = 0;
  std::vector<EdgeEmission> edge_emissions_by_category;
};

using RenamedPair = std::pair<std::string, std::string>;

// What the caller knows of the change; consumed by the renderer.
struct ContextHeader {
  std::vector<std::string> commit_messages;
  std::vector<change_class::ChangeClassEntry> changes;
  std::vector<std::string> changed_files;
  std::vector<std::string> deleted_files;
  std::vector<RenamedPair> renamed_files;
  std::vector<std::string> lockfile_changes;
  std::vector<std::string> ignored_changes;
  std::optional<std::string> commit_message;
  std::unordered_set<std::string> no_fragment_files;
  uint64_t commit_count = 0;
  uint64_t policy_excluded_count = 0;
};

struct DiffContext {
  std::string_view schema = "tavolin.context.v1";
  std::string name;
  std::string_view type = "diff_context";
  std::optional<std::string> commit_message;
  std::vector<std::string> commit_messages;
  uint64_t commit_count = 0;
  std::vector<std::string> changed_files;
  std::vector<ChangeRecord> changes;
  std::vector<std::string> deleted_files;
  std::vector<RenamedPair> renamed_files;
  std::vector<std::string> lockfile_changes;
  std::vector<std::string> ignored_changes;
  uint64_t policy_excluded_count = 0;
  uint64_t fragment_count = 0;
  std::vector<FragmentEntry> fragments;
  std::optional<effective_config::Provenance> provenance;
  std::optional<resource::ResourceReport> coverage;
  std::optional<sanitize::RedactionSummary> redactions;
  std::optional<ContextLatency> latency;
};

// Fills every field but provenance, coverage and latency. A fragment is
// changed when it is core, an excerpt or in `selection`. Never fails.
void render_diff_context(DiffContext& doc, const std::string& root, const std::vector<types::Fragment>& fragments,
                         bool no_content, const types::FragmentIdSet& core, const types::FragmentIdSet& selection,
                         const types::FragmentIdMap<double>& scores, ContextHeader header);

// Redacts a commit subject and commit messages in place; what was redacted.
sanitize::RedactionSummary redact_commit_texts(std::optional<std::string>& subject, std::vector<std::string>& messages);

// Adds `summary` to the document's redactions; a summary without matches leaves them as they are.
void count_redactions(DiffContext& doc, sanitize::RedactionSummary summary);

// Adds the item's count and the names the summary does not hold yet.
void merge_counted_names(sanitize::RedactionSummary& summary, sanitize::RedactionSummary item);

// The name of the root's last component, or the whole path without one.
std::string document_name(const std::string& root);

// The path under the root (the rest of its components), else the whole path; "/" separators.
std::string path_key(std::string_view root, std::string_view path);

}  // namespace tavolin::render
