// The content of a locate answer: one scored run and its selection turned into
// ranked places to look at (path, lines, kind, why), the best left-out
// candidates, coverage and a confidence figure. Reads only; copies no source text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "effective_config/effective_config.hpp"
#include "graph/passes.hpp"
#include "pipeline/scored_state.hpp"
#include "pipeline/select_fragments.hpp"
#include "provenance/provenance.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/redaction.hpp"
#include "tokens/fragment_tokens.hpp"

namespace tavolin::locate {

inline constexpr std::string_view kLocateSchema = "tavolin.locate.v1";
// Overflow lists at most this many of the left-out candidates.
inline constexpr size_t kOverflowEntries = 50;

struct EdgeReason {
  std::string category;
  std::string from;  // relative path of the strongest source
  double mass = 0.0;
};

// Why an item is listed: changed, reached by an edge, near a change, or added by the post-pass.
struct LocateReason {
  enum class Type : uint8_t { Changed, Edge, Proximity, PostPass };
  Type type = Type::PostPass;
  EdgeReason edge;         // Edge only
  uint32_t seed_hops = 0;  // Proximity only
};

struct LocateItem {
  std::string path;  // relative
  std::string lines;  // "start-end"
  std::string kind;
  std::optional<std::string> symbol;
  std::optional<std::string_view> role;   // "changed"
  std::optional<std::string_view> group;  // "test", "type" or "config"
  double score = 0.0;
  uint32_t tokens = 0;
  std::vector<LocateReason> reasons;
};

struct OverflowEntry {
  std::string path;
  std::string lines;
  double score = 0.0;
  uint32_t tokens = 0;
  std::string why;
};

struct LocateSummary {
  uint64_t files = 0;
  uint64_t changed = 0;
  uint64_t context = 0;
  uint64_t tests = 0;
};

struct LocateCoverage {
  std::vector<std::string> unparsed_files;
  std::vector<std::string> zero_edge_files;
  bool ppr_truncated = false;
  uint64_t next_up = 0;
  std::vector<resource::LimitReason> limit_reasons;
  std::vector<resource::LimitReason> capped;
  std::vector<resource::LimitedFile> limited_files;
  std::vector<std::string> unrepresented_changed_files;
  std::vector<std::string> no_fragment_changed_files;
  double confidence = 0.0;

  // Nothing worth writing: capped reasons, limited files and confidence are not looked at.
  bool is_empty() const;
};

struct LocateDocument {
  std::string_view schema = kLocateSchema;
  std::string name;
  std::optional<std::string> commit_message;
  std::vector<std::string> commit_messages;
  uint64_t commit_count = 0;
  std::vector<std::string> changed_files;
  std::vector<std::string> deleted_files;
  std::vector<std::pair<std::string, std::string>> renamed_files;
  std::vector<std::string> lockfile_changes;
  std::vector<std::string> ignored_changes;
  uint64_t policy_excluded_count = 0;
  uint32_t budget_tokens = 0;
  LocateSummary summary;
  uint64_t item_count = 0;
  std::vector<LocateItem> items;
  LocateCoverage coverage;
  std::optional<effective_config::Provenance> provenance;
  std::vector<OverflowEntry> overflow;
  uint64_t overflow_count = 0;
  std::optional<sanitize::RedactionSummary> redactions;
};

// Per target fragment, its edge reasons: strongest summed mass first, then category name.
using EdgeReasonTable = types::FragmentIdMap<std::vector<EdgeReason>>;

// Fills every field of the document from the run and its selection. Never fails.
void collect_candidates(LocateDocument& doc, const pipeline::ScoredState& state,
                        const pipeline::SelectionResult& selection);

// Distinct item paths, changed items, items without role, items in group "test".
LocateSummary summarize_items(const std::vector<LocateItem>& items);

// One target's category masses as edge reasons (source paths relative to root), sorted.
std::vector<EdgeReason> format_entries(const std::map<std::string_view, graph::CategoryMass>& by_category,
                                       const std::string& root);

// The state's fragments that are neither chosen nor core, best first (score,
// then id, then list position). A document reads the first few of a large
// tree's hundreds of thousands, so the order is made as far as it is read, in
// growing blocks, each the same as a full sort would give.
class RankedCandidates {
 public:
  RankedCandidates(const pipeline::ScoredState& state, const types::FragmentIdSet& chosen);
  size_t size() const { return keyed_.size(); }
  // The i-th best, i below size().
  const types::Fragment* at(size_t i) const;
  // The i-th in no particular order, for questions the order does not change.
  const types::Fragment* unordered_at(size_t i) const { return &(*fragments_)[keyed_[i].position]; }

 private:
  struct Keyed {
    int64_t score_key = 0;
    uint32_t node = kNoNode;  // the graph's node number, in the natural order of identifiers
    size_t position = 0;      // in the state's list
  };
  static constexpr uint32_t kNoNode = UINT32_MAX;
  bool before(const Keyed& a, const Keyed& b) const;
  void order_through(size_t i) const;

  const std::vector<types::Fragment>* fragments_;
  mutable std::vector<Keyed> keyed_;
  mutable size_t ordered_ = 0;  // keyed_[0, ordered_) holds the best, in order
};

// The i-th candidate of a ranking in any order: the ranking's own unordered
// access when it has one, so that no order is worked out for nothing.
template <class Ranking>
const types::Fragment* in_any_order(const Ranking& ranked, size_t i) {
  if constexpr (requires { ranked.unordered_at(i); }) return ranked.unordered_at(i);
  else return ranked.at(i);
}

// How many ranked candidates the next call could add: 0 when the smallest
// already fits the remaining content budget, else those that fit one after
// another into the remainder plus a quarter of the content budget. The
// ranking answers size() and at(i), best first.
template <class Ranking>
uint64_t next_up(const Ranking& ranked, uint64_t used, uint32_t content_budget) {
  const uint64_t remaining = used > content_budget ? 0 : content_budget - used;
  // Whether the smallest fits, asked without counting every candidate: the
  // first that fits ends the search, and the bound rules out most unread ones.
  const auto fits_now = [&](const types::Fragment* f) {
    return tokens::tokens_at_least(*f) <= remaining && tokens::tokens_of(*f) <= remaining;
  };
  for (size_t i = 0; i < ranked.size(); ++i)
    if (fits_now(in_any_order(ranked, i))) return 0;
  uint64_t allowance = remaining + content_budget / 4;
  uint64_t count = 0;
  for (size_t i = 0; i < ranked.size(); ++i) {
    const uint32_t tokens = tokens::tokens_of(*ranked.at(i));
    if (tokens > allowance) break;
    allowance -= tokens;
    ++count;
  }
  return count;
}

// "test" for a test path, "type" for a type-like kind, "config" for a
// configuration extension, else none.
std::optional<std::string_view> item_group(std::string_view relative_path, types::FragmentKind kind);

// Rounded to `decimals` places, halves away from zero.
double round_to(double value, int decimals);

}  // namespace tavolin::locate
