/*
 * Turns a scored run and its selection into the content of a locate document. collect_candidates
 * ranks the left-out fragments, groups those of the changed files, and sums edge masses for the
 * chosen, the listed overflow and the changed files' fragments together. The tables built from
 * that feed the items, the overflow entries and the zero-edge check, which share one cache of
 * strongest reasons. Redactions are tallied as items and commit texts are filled, so the limit
 * reasons follow them, and confidence comes after the coverage lists it reads. The ranking orders
 * itself in growing blocks as read.
 */
#include "locate/items.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "edges/base.hpp"
#include "graph/lookups.hpp"
#include "graph/passes.hpp"
#include "graph/paths.hpp"
#include "interval/path_runs.hpp"
#include "languages/extensions.hpp"
#include "languages/registry.hpp"
#include "parsers/parse_health.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "pipeline/assembly.hpp"
#include "render/diff_context.hpp"
#include "resource/run_budget.hpp"
#include "scoring/orders.hpp"
#include "source/source_text.hpp"
#include "tokens/fragment_tokens.hpp"
#include "util/sort_unique.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::locate {
namespace {

using types::Fragment;
using types::FragmentKind;

// The working tables of one call. Only the few items and overflow entries ask
// for a fragment's strongest reason: each is formatted when first asked.
struct Tables {
  // Hops by node number, read for the few fragments asked.
  std::vector<uint32_t> hops;
  // Borrowed from the scored state, as are node_index and root, so the tables must not outlive it.
  const types::FragmentIdSet* core = nullptr;
  const graph::NodeIndex* node_index = nullptr;
  graph::IncomingMass masses;
  const std::string* root = nullptr;
  // An empty optional is kept too, so a fragment without a reason is not looked up twice. Filled
  // through const references and without a lock: one thread at a time.
  mutable types::FragmentIdMap<std::optional<EdgeReason>> strongest;
};

std::string relative(const std::string& root, std::string_view path) { return pipeline::relative_text(root, path); }

std::string lines_of(const Fragment& f) { return std::to_string(f.id.start) + "-" + std::to_string(f.id.end); }

// A fragment without a score counts as 0.0; 0.123456 becomes 0.1235.
double rounded_score(const scoring::ScoreMap& scores, const types::FragmentId& id) {
  auto it = scores.find(id);
  return it == scores.end() ? 0.0 : round_to(it->second, 4);
}

// A graph without nodes (the identifier scorer's) has no hops beyond the core
// and no masses. Masses are summed for the fragments asked about only; no
// other fragment's mass reaches the answer.
Tables working_tables(const pipeline::ScoredState& state, const types::FragmentIdSet& asked) {
  Tables t;
  // Set before the early return below, because hop_of reads it without a null check.
  t.core = &state.core_ids;
  const graph::ProjectGraph& g = state.score.graph;
  // Leaving here keeps node_index null, which hop_of tests, and root null, which is harmless
  // because strongest_reason reads it just for a fragment that has a mass.
  if (!g.nodes || !g.node_index) return t;
  t.hops = graph::seed_distances(g, state.core_ids);
  t.node_index = g.node_index.get();
  t.masses = graph::incoming_mass(g, state.score.scores, &asked);
  t.root = &state.root;
  return t;
}

// The pointer leads into the cache, so callers use it before they ask about another fragment. Null
// means no edge reason, which is also the answer for a fragment outside the asked set: its mass
// was never summed.
const EdgeReason* strongest_reason(const Tables& t, const types::FragmentId& id) {
  auto known = t.strongest.find(id);
  if (known == t.strongest.end()) {
    std::optional<EdgeReason> first;
    if (auto mass = t.masses.find(id); mass != t.masses.end()) {
      std::vector<EdgeReason> reasons = format_entries(mass->second, *t.root);
      if (!reasons.empty()) first = std::move(reasons.front());
    }
    known = t.strongest.emplace(id, std::move(first)).first;
  }
  return known->second ? &*known->second : nullptr;
}

// Zero for a core fragment even without a graph; none when the fragment has no node or no path
// from the core reaches it.
std::optional<uint32_t> hop_of(const Tables& t, const types::FragmentId& id) {
  if (t.core->contains(id)) return 0;
  if (!t.node_index) return std::nullopt;
  auto it = t.node_index->find(id);
  if (it == t.node_index->end() || t.hops[it->second] == graph::kUnreached) return std::nullopt;
  return t.hops[it->second];
}

// The same preference as context_reasons, but one text instead of a list: the edge first, then the
// distance, as in "2 hop(s) from a change", and last the post-pass.
std::string why_of(const Tables& t, const types::FragmentId& id) {
  if (const EdgeReason* r = strongest_reason(t, id)) return r->category + " from " + r->from;
  if (auto h = hop_of(t, id)) return std::to_string(*h) + " hop(s) from a change";
  return "post-pass candidate";
}

std::vector<OverflowEntry> overflow_of(const RankedCandidates& candidates, const Tables& t,
                                       const pipeline::ScoredState& state) {
  std::vector<OverflowEntry> out;
  // Stopping at the cap also keeps the ranking from ordering more than these first reads need.
  const size_t n = std::min(candidates.size(), kOverflowEntries);
  for (size_t i = 0; i < n; ++i) {
    const Fragment& f = *candidates.at(i);
    out.push_back({relative(state.root, f.id.path_view()), lines_of(f), rounded_score(state.score.scores, f.id),
                   tokens::tokens_of(f), why_of(t, f.id)});
  }
  return out;
}

// Edge and proximity can both be given for one item; the post-pass reason stands alone, when
// neither is known. The mass is rounded here to three places, after the cache has kept it in full.
std::vector<LocateReason> context_reasons(const Tables& t, const types::FragmentId& id) {
  std::vector<LocateReason> reasons;
  using Type = LocateReason::Type;
  if (const EdgeReason* r = strongest_reason(t, id))
    reasons.push_back({Type::Edge, EdgeReason{r->category, r->from, round_to(r->mass, 3)}, 0});
  if (auto h = hop_of(t, id)) reasons.push_back({Type::Proximity, {}, *h});
  if (reasons.empty()) reasons.push_back({Type::PostPass, {}, 0});
  return reasons;
}

// Symbols come from file text, so they are redacted and counted like contents.
LocateItem item_of(const Fragment& f, const Tables& t, const pipeline::ScoredState& state,
                   const pipeline::SelectionResult& selection, sanitize::RedactionSummary& tally) {
  // Both the core ids and the selection's substituted ids are consulted, so an item can be
  // "changed" without its own id being in the core.
  const bool changed = graph::contains_fragment(f, state.core_ids, selection.substituted_ids);
  LocateItem item;
  item.path = relative(state.root, f.id.path_view());
  item.lines = lines_of(f);
  item.group = item_group(item.path, f.kind);
  item.kind = std::string(types::kind_name(f.kind));
  item.symbol = f.symbol;
  if (item.symbol) render::merge_counted_names(tally, sanitize::redact_if_needed(*item.symbol));
  item.score = rounded_score(state.score.scores, f.id);
  item.tokens = tokens::tokens_of(f);
  // A changed item carries this one reason and no edge or distance. A context item keeps its role
  // unset, which is what summarize_items counts and what the trimming drops first.
  if (changed) item.reasons.push_back({LocateReason::Type::Changed, {}, 0});
  else item.reasons = context_reasons(t, f.id);
  if (changed) item.role = "changed";
  return item;
}

// Only the redacted text enters the document. The counts join the same tally as the symbols', and
// that tally decides whether the limits name a redaction.
void redact_commit_texts(LocateDocument& doc, const pipeline::ScoredState& state,
                         const pipeline::SelectionResult& selection, sanitize::RedactionSummary& tally) {
  if (state.commit_message) {
    sanitize::RedactedText r = sanitize::redact_text(*state.commit_message);
    render::merge_counted_names(tally, std::move(r.summary));
    doc.commit_message = std::move(r.text);
  }
  for (const std::string& message : selection.commit_messages) {
    sanitize::RedactedText r = sanitize::redact_text(message);
    render::merge_counted_names(tally, std::move(r.summary));
    doc.commit_messages.push_back(std::move(r.text));
  }
}

// A code file whose parse is known to be broken or missing its language;
// an unreadable text or a clean parse says nothing against it.
bool is_unparsed(const pipeline::ScoredState& state, const std::string& absolute_path) {
  namespace ts = parsers::tree_sitter_strategy;
  // Files outside the code extensions are never reported as unparsed, so prose or data without a
  // grammar does not lower the confidence.
  if (!languages::CODE_EXTENSIONS->contains(edges::base::extension_of(absolute_path))) return false;
  const ts::LanguageSpec* spec = ts::spec_for_path(absolute_path);
  // Settled before the text is read: without a language or a registered grammar there is nothing
  // to parse it with.
  if (!spec || !languages::GRAMMAR_REGISTRY->find(spec->name)) return true;
  std::shared_ptr<source::SourceReader> reader = state.budget ? state.budget->blob_reader() : nullptr;
  std::optional<std::string> bytes = source::read_source_text(reader.get(), state.root, absolute_path);
  if (!bytes) return false;
  const ts::ParseOutcome outcome = ts::parse_outcome(absolute_path, util::lossy_utf8(*bytes));
  return outcome.kind == ts::ParseOutcome::Kind::ErrorLines || outcome.kind == ts::ParseOutcome::Kind::TimedOut;
}

// Looks at both directions, since a fragment that is merely pointed at has an empty forward row.
bool has_adjacency_row(const graph::ProjectGraph& g, const types::FragmentId& id) {
  if (!g.node_index) return false;
  auto it = g.node_index->find(id);
  if (it == g.node_index->end()) return false;
  auto non_empty = [&](const graph::CsrAdjacency& adj) {
    // A row needs its own offset and the next one, so the bound is tested before the row is read.
    // With offsets 0, 2, 2, node 0 has two entries, node 1 has an empty row, and node 2 has no row
    // at all.
    return it->second + 1 < adj.row_offsets.size() && adj.row_begin(it->second) != adj.row_end(it->second);
  };
  return non_empty(g.forward) || non_empty(g.reverse);
}

// One fragment with a reason or an adjacency entry clears the whole file. The reason comes from
// the masses, so these fragments must be in the asked set.
bool is_zero_edge(const std::vector<const Fragment*>& fragments, const Tables& t, const graph::ProjectGraph& g) {
  for (const Fragment* f : fragments)
    if (strongest_reason(t, f->id) || has_adjacency_row(g, f->id)) return false;
  return true;
}

using FragmentsByFile = std::unordered_map<std::string, std::vector<const Fragment*>>;

// The fragments of the changed files, by relative path: only those files are
// judged, so the other files' fragments are never grouped. The runs of their
// paths are found over the pool and entered in list order.
FragmentsByFile changed_files_fragments(const pipeline::ScoredState& state) {
  std::unordered_set<std::string> changed;
  // Both sides of the comparison are made relative to the root, so the two spellings of a path
  // meet.
  for (const std::string& path : state.changed_files) changed.insert(relative(state.root, path));
  const auto is_changed = [&](std::string_view path) { return changed.contains(relative(state.root, path)); };
  FragmentsByFile by_file;
  for (const interval::PathRun& run : interval::accepted_path_runs(state.fragments, is_changed)) {
    // A file met in several runs gathers in one list. The pointers lead into state.fragments,
    // which must stay unmoved while they are used.
    std::vector<const Fragment*>& into = by_file[relative(state.root, state.fragments[run.begin].id.path_view())];
    for (size_t i = run.begin; i < run.end; ++i) into.push_back(&state.fragments[i]);
  }
  return by_file;
}

// The fragments whose reasons the document shows or weighs: the chosen ones,
// the overflow's, and the changed files'.
types::FragmentIdSet asked_about(const types::FragmentIdSet& chosen, const RankedCandidates& ranked,
                                 const FragmentsByFile& changed_fragments) {
  types::FragmentIdSet asked = chosen;
  // Reads the same first entries as overflow_of does later, so each listed candidate has had its
  // mass summed.
  for (size_t i = 0; i < std::min(ranked.size(), kOverflowEntries); ++i) asked.insert(ranked.at(i)->id);
  for (const auto& [path, fragments] : changed_fragments)
    for (const Fragment* f : fragments) asked.insert(f->id);
  return asked;
}

void unparsed_and_zero_edge(LocateCoverage& coverage, const pipeline::ScoredState& state, const Tables& t,
                            const FragmentsByFile& by_file) {
  for (const std::string& absolute_path : state.changed_files) {
    const std::string path = relative(state.root, absolute_path);
    auto group = by_file.find(path);
    // A changed file without fragments is left to changed_file_lists, which names it under its own
    // heading, and it does not count against the confidence here.
    if (group == by_file.end()) continue;
    if (is_unparsed(state, absolute_path)) coverage.unparsed_files.push_back(path);
    if (is_zero_edge(group->second, t, state.score.graph)) coverage.zero_edge_files.push_back(path);
  }
  // A path listed twice among the changed files would otherwise be counted twice in the
  // confidence.
  util::sort_unique(coverage.unparsed_files);
  util::sort_unique(coverage.zero_edge_files);
}

// Runs after the redaction tally is complete, since `redacted` adds a reason of its own.
void limits(LocateCoverage& coverage, const pipeline::ScoredState& state, const pipeline::SelectionResult& selection,
            bool redacted) {
  std::vector<resource::LimitReason> extra = selection.limit_reasons;
  if (redacted) extra.push_back(resource::LimitReason::SanitizationRedaction);
  if (!state.budget) {
    // Without a budget there is no ledger to merge the reasons, so it is done here. std::unique
    // removes neighbours alone, hence the sort first. The capped reasons and limited files stay
    // empty.
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    coverage.limit_reasons = std::move(extra);
    return;
  }
  // The run's last poll: a stop that came during the selection's last passes or
  // this collection still reaches the answer's reasons; what follows is short.
  state.budget->check();
  // The ledger's limited files are read in one batch, not one at a time.
  resource::Ledger ledger = state.budget->ledger(
      extra, pipeline::limited_file_filter(state.budget, pipeline::stem_index(state, selection.selected)));
  coverage.limit_reasons = std::move(ledger.limit_reasons);
  coverage.capped = std::move(ledger.capped);
  coverage.limited_files = std::move(ledger.limited_files);
}

// Needs doc.changed_files filled with relative paths. A file goes into one list at most: having no
// fragments is tested first, and having fragments but no item comes second. The lists keep the
// order of the changed files.
void changed_file_lists(LocateDocument& doc, const pipeline::PathTextSet& without_fragments,
                        const std::vector<LocateItem>& items) {
  std::unordered_set<std::string> item_paths;
  for (const LocateItem& item : items) item_paths.insert(item.path);
  for (const std::string& path : doc.changed_files) {
    if (without_fragments.contains(path)) doc.coverage.no_fragment_changed_files.push_back(path);
    else if (!item_paths.contains(path)) doc.coverage.unrepresented_changed_files.push_back(path);
  }
}

// The share of changed files that parsed, times the share with edges, times the share of wanted
// context that was chosen, less 0.1 for a truncated ranking. With 4 changed files, 1 unparsed, 1
// without edges, 6 context fragments and next_up 2: 0.75 * 0.75 * 0.75 = 0.421875, so 0.42, or
// 0.32 when truncated.
double confidence_of(const LocateDocument& doc, const pipeline::ScoredState& state,
                     const pipeline::SelectionResult& selection) {
  // At least one, so that a run without changed files does not divide by zero.
  const double n = static_cast<double>(std::max<size_t>(doc.changed_files.size(), 1));
  const double u = static_cast<double>(doc.coverage.unparsed_files.size());
  const double z = static_cast<double>(doc.coverage.zero_edge_files.size());
  uint64_t s = 0;
  for (const Fragment& f : selection.selected)
    if (state.core_ids.empty() || !state.core_ids.contains(f.id)) ++s;
  const uint64_t denominator = s + doc.coverage.next_up;
  // No context chosen and none that would come next means nothing was missed, so the share is
  // full.
  const double r = denominator == 0 ? 1.0 : static_cast<double>(s) / static_cast<double>(denominator);
  const double p = state.score.ppr_truncated ? 0.1 : 0.0;
  const double c = (1.0 - u / n) * (1.0 - z / n) * r - p;
  // The deduction can take the product below zero, for instance when no changed file parsed: 0 -
  // 0.1 is given as 0.
  return round_to(std::clamp(c, 0.0, 1.0), 2);
}

effective_config::Provenance provenance_of(const pipeline::ScoredState& state,
                                           const pipeline::SelectionResult& selection) {
  // The budgets and tau come from the selection as it was run, while the configuration and input
  // are those stored with the state.
  return effective_config::Provenance::make(
      state.provenance_input.effective_config, state.provenance_input.input,
      effective_config::ProvenanceSelection{selection.budget_tokens, selection.budget_requested, selection.tau,
                                            selection.admission_active ? "admission" : "none"});
}

// The stored hashes of the few chosen and core identities in a flat table: a
// fragment whose hash is not there is neither, told by one masked read; a
// hash that is there is settled by the two sets.
class FewIds {
 public:
  FewIds(const types::FragmentIdSet& a, const types::FragmentIdSet& b) {
    // Doubling from 16 keeps the size a power of two, which slot_of relies on, and at least four
    // times the ids, so no more than a quarter of the slots are set. With 15 ids the target is 60
    // and the size becomes 64.
    size_t size = 16;
    while (size < 4 * (a.size() + b.size())) size *= 2;
    slots_.assign(size, false);
    for (const types::FragmentIdSet* set : {&a, &b})
      for (const types::FragmentId& id : *set) slots_[slot_of(id)] = true;
  }
  // False only for an identity in neither set.
  bool may_hold(const types::FragmentId& id) const { return slots_[slot_of(id)]; }

 private:
  // The mask equals a remainder because the size is a power of two; any other size would leave
  // some slots out of reach.
  size_t slot_of(const types::FragmentId& id) const { return static_cast<size_t>(id.hash) & (slots_.size() - 1); }
  std::vector<bool> slots_;
};

// Fragments per task of the ranking's keys.
constexpr size_t kKeyBlock = 4096;

}  // namespace

// Scales up, rounds and scales back: 0.0625 to three places goes through 62.5 and 63 to 0.063.
double round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

bool LocateCoverage::is_empty() const {
  return unparsed_files.empty() && zero_edge_files.empty() && limit_reasons.empty() &&
         unrepresented_changed_files.empty() && no_fragment_changed_files.empty() && next_up == 0 && !ppr_truncated;
}

std::vector<EdgeReason> format_entries(const std::map<std::string_view, graph::CategoryMass>& by_category,
                                       const std::string& root) {
  // The map hands out categories in name order. With call 0.2, import 0.5 and test 0.5 the sort
  // below gives import, test, call: the larger mass first, the name deciding the tie.
  std::vector<EdgeReason> reasons;
  for (const auto& [category, mass] : by_category)
    reasons.push_back({std::string(category), relative(root, mass.top_source.path_view()), mass.total});
  // A handful of categories at most; an insertion sort stays well-defined when a mass is NaN.
  for (size_t i = 1; i < reasons.size(); ++i)
    for (size_t j = i; j > 0; --j) {
      const EdgeReason& a = reasons[j - 1];
      const EdgeReason& b = reasons[j];
      // When either mass is NaN both comparisons are false and the name decides, so the loop still
      // ends with some order.
      const bool b_first = b.mass > a.mass || (!(a.mass > b.mass) && b.category < a.category);
      if (!b_first) break;
      std::swap(reasons[j - 1], reasons[j]);
    }
  return reasons;
}

RankedCandidates::RankedCandidates(const pipeline::ScoredState& state, const types::FragmentIdSet& chosen)
    : fragments_(&state.fragments) {
  // The order of scoring::MappedScoreDesc, each score looked up once, the
  // keys taken in blocks on the pool and joined in list order. Most scores
  // tie after a stop, and the node numbers settle those ties without
  // comparing paths. A stopped run ranks only the blocks begun before the
  // stop: its overflow is partial, as its answer says.
  const std::vector<Fragment>& fragments = state.fragments;
  // May be null. The keys then keep kNoNode and ties are settled by comparing ids.
  const graph::NodeIndex* nodes = state.score.graph.node_index.get();
  const FewIds left_out(chosen, state.core_ids);
  const resource::BudgetHandle budget = resource::current_budget();
  // Rounded up, so a short last block is kept: 10000 fragments make 3 blocks, the last with 1808.
  // Each task writes its own vector, which needs no lock and keeps list order across blocks.
  std::vector<std::vector<Keyed>> blocks((fragments.size() + kKeyBlock - 1) / kKeyBlock);
  // Isolation keeps a thread that waits for this loop from taking up unrelated tasks of an outer
  // one in the meantime.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t block) {
      // A skipped block stays empty, and the joining below copes with that as with any other size.
      if (budget && !budget->check()) return;
      const size_t end = std::min(fragments.size(), (block + 1) * kKeyBlock);
      std::vector<Keyed>& keys = blocks[block];
      keys.reserve(end - block * kKeyBlock);
      for (size_t i = block * kKeyBlock; i < end; ++i) {
        const Fragment& f = fragments[i];
        if (left_out.may_hold(f.id) && (chosen.contains(f.id) || state.core_ids.contains(f.id))) continue;
        const auto score = state.score.scores.find(f.id);
        Keyed& key = keys.emplace_back();
        // An unscored fragment still takes part, ranked as 0.0. The integer key lets the
        // comparison stay exact and cheap.
        key.score_key = scoring::total_order_key(score == state.score.scores.end() ? 0.0 : score->second);
        if (nodes)
          if (auto node = nodes->find(f.id); node != nodes->end()) key.node = node->second;
        // The index in the full list, not among the kept ones, so that at() can go straight back
        // to the fragment.
        key.position = i;
      }
    });
  });
  // Running sums of the block sizes: 3, 0 and 2 keys give 0, 3, 3, 5. Block b owns the range from
  // offsets[b] to offsets[b + 1], so the copies run side by side without overlapping.
  std::vector<size_t> offsets(blocks.size() + 1, 0);
  for (size_t b = 0; b < blocks.size(); ++b) offsets[b + 1] = offsets[b] + blocks[b].size();
  // Sized before the tasks start, because growing during the copies would invalidate their
  // iterators.
  keyed_.resize(offsets.back());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t b) {
      std::copy(blocks[b].begin(), blocks[b].end(), keyed_.begin() + static_cast<std::ptrdiff_t>(offsets[b]));
    });
  });
}

// List position breaks the last ties, as a stable sort keeps them: the order
// is total, so every block ordered on its own agrees with the full sort.
bool RankedCandidates::before(const Keyed& a, const Keyed& b) const {
  if (a.score_key != b.score_key) return a.score_key > b.score_key;
  // Node numbers follow the order of identifiers, so this shortcut and the id comparison below
  // agree. They have to, since a ranking may mix keys with and without a node.
  if (a.node != kNoNode && b.node != kNoNode) {
    if (a.node != b.node) return a.node < b.node;
  } else {
    const types::FragmentId& ida = (*fragments_)[a.position].id;
    const types::FragmentId& idb = (*fragments_)[b.position].id;
    if (ida < idb) return true;
    if (idb < ida) return false;
  }
  return a.position < b.position;
}

// The best ones after those ordered already, through i and at least as many
// again: the block is picked out of the rest, then sorted.
void RankedCandidates::order_through(size_t i) const {
  constexpr size_t kFirstBlock = 64;
  // Already sorted that far, so reading again costs nothing. Otherwise members are changed from a
  // const method: two threads must not call at() on one ranking at once.
  if (i < ordered_) return;
  // The ordered part at least doubles: reading position 0 sorts 64, position 64 extends to 128,
  // position 128 to 256. The size of the list caps it.
  const size_t through = std::min(keyed_.size(), std::max({i + 1, 2 * ordered_, kFirstBlock}));
  const auto less = [this](const Keyed& a, const Keyed& b) { return before(a, b); };
  const auto first = keyed_.begin() + static_cast<std::ptrdiff_t>(ordered_);
  const auto last = keyed_.begin() + static_cast<std::ptrdiff_t>(through);
  tbb::this_task_arena::isolate([&] {
    // Moves the best of the remainder in front of `last`, so sorting that stretch alone gives what
    // a full sort would. When the block reaches the end there is nothing to split off.
    if (last != keyed_.end()) std::nth_element(first, last, keyed_.end(), less);
    tbb::parallel_sort(first, last, less);
  });
  // Moved forward after the sort, as everything below this mark is taken to be final.
  ordered_ = through;
}

// The index is not checked. The pointer leads into the state's list and is good for as long as
// that list is.
const Fragment* RankedCandidates::at(size_t i) const {
  order_through(i);
  return &(*fragments_)[keyed_[i].position];
}

std::optional<std::string_view> item_group(std::string_view relative_path, FragmentKind kind) {
  static constexpr std::array kTypeKinds = {FragmentKind::Struct,          FragmentKind::Interface,
                                            FragmentKind::Enum,            FragmentKind::Type,
                                            FragmentKind::Record,          FragmentKind::ClassSignature,
                                            FragmentKind::StructSignature};
  static constexpr std::array<std::string_view, 9> kConfigExtensions = {"yml",  "ini",  "cfg",  "env",       "yaml",
                                                                        "json", "toml", "conf", "properties"};
  // The first match wins: a struct in a test path is "test", not "type". The views returned are
  // string literals and do not depend on the arguments.
  if (graph::is_test_path(relative_path)) return "test";
  if (std::find(kTypeKinds.begin(), kTypeKinds.end(), kind) != kTypeKinds.end()) return "type";
  // Taken from the whole path, lower-cased: "App.YML" gives "yml", and ".env" gives "env". A dot
  // in a directory name alone, as in "a.b/Makefile", gives "b/makefile", which matches no
  // extension.
  const size_t dot = relative_path.rfind('.');
  const std::string extension = dot == std::string_view::npos ? "" : util::unicode_lower(util::lossy_utf8(relative_path.substr(dot + 1)));
  if (std::find(kConfigExtensions.begin(), kConfigExtensions.end(), extension) != kConfigExtensions.end())
    return "config";
  return std::nullopt;
}

LocateSummary summarize_items(const std::vector<LocateItem>& items) {
  LocateSummary summary;
  // Views into the items' own paths, valid because the items do not change during the loop.
  std::unordered_set<std::string_view> paths;
  for (const LocateItem& item : items) {
    paths.insert(item.path);
    // Role and group are counted apart, so a changed test item adds to both `changed` and `tests`.
    // Comparing optionals makes an unset one simply unequal.
    if (item.role == std::optional<std::string_view>("changed")) ++summary.changed;
    if (!item.role) ++summary.context;
    if (item.group == std::optional<std::string_view>("test")) ++summary.tests;
  }
  summary.files = paths.size();
  return summary;
}

// The steps below depend on their order. Several lists are appended to, so the document is
// expected to come in empty.
void collect_candidates(LocateDocument& doc, const pipeline::ScoredState& state,
                        const pipeline::SelectionResult& selection) {
  // Opened before the ranking is built, since its constructor asks for the current budget to
  // notice a stop.
  resource::BudgetScope budget_scope(state.budget);
  types::FragmentIdSet chosen;
  uint64_t used = 0;
  for (const Fragment& f : selection.selected) {
    chosen.insert(f.id);
    used += tokens::tokens_of(f);
  }
  const RankedCandidates candidates(state, chosen);
  const FragmentsByFile changed_fragments = changed_files_fragments(state);
  // Built once the chosen, ranked and changed fragments are all known, because the masses are
  // summed here for exactly those.
  const Tables tables = working_tables(state, asked_about(chosen, candidates, changed_fragments));
  doc.coverage.next_up = next_up(candidates, used, selection.selection_budget);
  doc.overflow = overflow_of(candidates, tables, state);
  // The number of all ranked candidates, not of those listed: with 300 left out, overflow holds 50
  // and this says 300.
  doc.overflow_count = candidates.size();

  sanitize::RedactionSummary tally;
  for (const Fragment& f : selection.selected) doc.items.push_back(item_of(f, tables, state, selection, tally));
  redact_commit_texts(doc, state, selection, tally);
  if (tally.count > 0) doc.redactions = tally;

  for (const std::string& path : state.changed_files) doc.changed_files.push_back(relative(state.root, path));
  const pipeline::PathTextSet without_fragments =
      pipeline::changed_files_without_fragments(state.root, state.changed_files, state.fragments);
  unparsed_and_zero_edge(doc.coverage, state, tables, changed_fragments);
  limits(doc.coverage, state, selection, tally.count > 0);
  // Needs the items and the relative changed files, both filled above.
  changed_file_lists(doc, without_fragments, doc.items);
  doc.coverage.ppr_truncated = state.score.ppr_truncated;
  // Last of the coverage: it reads the changed files, the unparsed and zero-edge lists and
  // next_up.
  doc.coverage.confidence = confidence_of(doc, state, selection);

  // Set when there are more commits than messages carried: 12 commits with 10 messages give 12,
  // while 3 with 3 give 0.
  doc.commit_count = state.commit_count > doc.commit_messages.size() ? state.commit_count : 0;
  doc.name = render::document_name(state.root);
  doc.deleted_files = state.deleted_files;
  doc.renamed_files.assign(state.renamed_files.begin(), state.renamed_files.end());
  doc.lockfile_changes = state.lockfile_changes;
  doc.ignored_changes = state.ignored_changes;
  doc.policy_excluded_count = state.policy_excluded_count;
  doc.provenance = provenance_of(state, selection);
  doc.budget_tokens = selection.budget_tokens;
  doc.summary = summarize_items(doc.items);
  doc.item_count = doc.items.size();
}

}  // namespace tavolin::locate
