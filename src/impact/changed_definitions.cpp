/*
 * Core fragment ids of a scored run go in, and one filled DefinitionFacts per definition worth
 * reporting comes out. seed_candidates resolves the ids, finish_candidates narrows the list and
 * records exclusions, and open_definition then decides for a single definition whether it is
 * reported and gathers its hunks and attributes. The lists hold bare pointers to fragments and to
 * hunks inside the state, so those must outlive the results.
 */
#include "impact/changed_definitions.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "bindings/fragment_context.hpp"
#include "bindings/module_resolution.hpp"
#include "bindings/reference.hpp"
#include "bindings/targets.hpp"
#include "change_class/cosmetic.hpp"
#include "impact/compatible.hpp"
#include "languages/detection.hpp"
#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::impact {
namespace {

using change_class::ChangeRun;
using types::Fragment;
using types::FragmentKind;

// The threshold is inclusive: two definitions sharing a language and name are not yet ambiguous, a
// third makes them so.
constexpr uint32_t kAmbiguousDefinitionCount = 3;
// Between the quiet polls: seeds placed (each may scan the run's fragments),
// candidates tested against the others.
constexpr uint64_t kSeedsPerCheck = 16;
constexpr uint64_t kCandidatesPerCheck = 64;

bool is_named_definition(const Fragment& fragment) {
  return fragment.symbol && types::is_definition_kind(fragment.kind);
}

bool same_path(const Fragment& a, const Fragment& b) { return a.id.path_view() == b.id.path_view(); }

// Both ends are inclusive, so a span holds itself. Paths are not compared here: the caller must
// pass two fragments of one file.
bool holds(const Fragment& outer, const Fragment& inner) {
  return outer.id.start <= inner.id.start && outer.id.end >= inner.id.end;
}

// Both ends count, so 10..12 spans 3 lines. The end must not lie before the start, or the unsigned
// result wraps.
uint32_t span_of(const Fragment& fragment) { return fragment.id.end - fragment.id.start + 1; }

bool id_order(const Fragment* a, const Fragment* b) { return a->id < b->id; }

void sort_and_unique(std::vector<const Fragment*>& fragments) {
  // std::unique removes only neighbouring equals, so the sort has to come first.
  std::stable_sort(fragments.begin(), fragments.end(), id_order);
  auto same_id = [](const Fragment* a, const Fragment* b) { return a->id == b->id; };
  fragments.erase(std::unique(fragments.begin(), fragments.end(), same_id), fragments.end());
}

bool file_has_hunks(std::string_view path, const pipeline::ScoredState& state) {
  return std::any_of(state.diff_files.begin(), state.diff_files.end(),
                     [&](const ChangeRun& hunk) { return hunk.path == path; });
}

bool is_blank(std::string_view line) { return util::trim_white(line).empty(); }

// A pure deletion after the definition's lines, of code indented no deeper
// than the definition: a neighbour was removed, the definition was not changed.
bool removes_only_a_neighbour(const ChangeRun& hunk, const Fragment& definition) {
  // The definition's end line counts as after it: for 10..20 a hunk starting at 19 is inside, one
  // starting at 20 is past it.
  if (hunk.new_start >= definition.id.start && hunk.new_start < definition.id.end) return false;
  if (!hunk.added.empty()) return false;
  auto removed = std::find_if(hunk.removed.begin(), hunk.removed.end(), [](std::string_view l) { return !is_blank(l); });
  // A deletion of blank lines alone gives no indent to compare, so it is not taken for a removed
  // neighbour.
  if (removed == hunk.removed.end()) return false;
  // The first non-blank removed line stands for the whole deletion. Behind a class at indent 0, a
  // removed line at indent 4 gives false and counts as the class's own, while one at indent 0
  // gives true.
  return bindings::code_indent(*removed) <= bindings::code_indent(bindings::skip_decorators(definition.content_view()));
}

bool is_excluded(const Fragment& candidate, const pipeline::ScoredState& state) {
  std::vector<const ChangeRun*> hunks = overlapping_hunks(candidate, state);
  // Without an overlapping hunk the candidate is excluded only if its file changed elsewhere; in a
  // file that has no hunks it stays.
  if (hunks.empty()) return file_has_hunks(bindings::relative_path(state.root, candidate.id.path_view()), state);
  return std::all_of(hunks.begin(), hunks.end(), [&](const ChangeRun* h) { return removes_only_a_neighbour(*h, candidate); });
}

std::vector<const Fragment*> without_shadowed_impls(std::vector<const Fragment*> candidates) {
  std::set<std::pair<std::string_view, std::string_view>> named;
  for (const Fragment* c : candidates)
    if (c->symbol && c->kind != FragmentKind::Impl) named.emplace(c->id.path_view(), *c->symbol);
  // An impl goes only when a candidate of another kind in the same file carries the same symbol,
  // so a lone impl stays. Erasing here drops pointers, not fragments, so the views held in the set
  // remain valid.
  std::erase_if(candidates, [&](const Fragment* c) {
    return c->kind == FragmentKind::Impl && c->symbol && named.contains({c->id.path_view(), *c->symbol});
  });
  return candidates;
}

bool is_constructor(const Fragment& fragment) {
  auto name = bindings::bare_symbol(fragment);
  return name && (*name == "__init__" || *name == "constructor");
}

std::span<const Fragment* const> file_of(const Fragment& fragment, const AnalysisContext& context) {
  auto file = context.file_fragments.find(std::string(fragment.id.path_view()));
  if (file == context.file_fragments.end()) return {};
  return file->second;
}

std::vector<const Fragment*> constructors_as_classes(std::vector<const Fragment*> candidates,
                                                     const AnalysisContext& context) {
  std::vector<const Fragment*> out;
  types::FragmentIdSet seen;
  for (const Fragment* candidate : candidates) {
    // A constructor without an enclosing definition stays as it is. The seen check runs after the
    // replacement, so a class reached both directly and through its constructor appears once, at
    // its first position.
    if (is_constructor(*candidate))
      if (const Fragment* owner = bindings::enclosing_definition(*candidate, file_of(*candidate, context)))
        candidate = owner;
    if (seen.insert(candidate->id).second) out.push_back(candidate);
  }
  return out;
}

bool is_moved_block(const ChangeRun& hunk, const pipeline::ScoredState& state) {
  // Only the inserting side of a move can qualify; the hunk that removed the block returns false
  // here.
  if (!hunk.removed.empty()) return false;
  // all_of is true for an empty list as well, so a hunk that adds nothing stops here too, and
  // inserted blank lines never pass as a move.
  if (std::all_of(hunk.added.begin(), hunk.added.end(), is_blank)) return false;
  return std::any_of(state.diff_files.begin(), state.diff_files.end(), [&](const ChangeRun& other) {
    return other.path == hunk.path && other.added.empty() && bindings::same_normalized_lines(other.removed, hunk.added);
  });
}

std::string stem_of(std::string_view path) {
  auto name = pathutil::file_name(path);
  if (!name || !util::is_valid_utf8(*name)) return {};
  return std::string(pathutil::file_stem(*name));
}

bool is_binding_capable(const Fragment& definition) {
  if (!definition.symbol) return false;
  std::string_view path = definition.id.path_view();
  if (bindings::module_family(path) != bindings::ModuleFamily::Other) return true;
  auto name = pathutil::file_name(path);
  auto extension = name ? pathutil::file_extension(*name) : std::nullopt;
  if (!extension) return false;
  std::string lower = util::ascii_lower(*extension);
  return lower == "kt" || lower == "kts" || lower == "go";
}

void fill_attributes(DefinitionFacts& facts, const AnalysisContext& context) {
  const Fragment& definition = *facts.definition;
  facts.symbol = definition.symbol;
  facts.receiver = bindings::has_receiver(definition, file_of(definition, context));
  auto language = languages::language_for_path(definition.id.path_view());
  facts.language = language ? std::string(*language) : std::string();
  facts.file_stem = stem_of(definition.id.path_view());
  facts.binding_capable = is_binding_capable(definition);
  facts.path_qualified = context.symbol && context.symbol->find(':') != std::string::npos;
  // Returning here leaves ambiguous false: the count of same-named definitions matters only when
  // neither a path in the query nor the language's bindings can tell them apart.
  if (facts.path_qualified || facts.binding_capable || !definition.symbol) return;
  // The symbol is lower-cased for the lookup, so definition_counts has to be keyed by language and
  // lower-cased name as well.
  auto count = context.definition_counts.find({facts.language, util::unicode_lower(*definition.symbol)});
  facts.ambiguous = count != context.definition_counts.end() && count->second >= kAmbiguousDefinitionCount;
}

}  // namespace

std::pair<uint32_t, uint32_t> hunk_span(const ChangeRun& hunk) {
  // Three lines added at 10 give 10..12. Subtracting 1 is fine only because the count is above
  // zero here.
  if (hunk.added_count > 0) return {hunk.new_start, hunk.new_start + hunk.added_count - 1};
  uint32_t line = std::max<uint32_t>(hunk.new_start, 1);
  return {line, line};
}

const Fragment* seed_definition(const types::FragmentId& seed,
                                const types::FragmentIdMap<const Fragment*>& fragment_map,
                                const std::unordered_map<std::string, FileFragments>& file_fragments) {
  auto found = fragment_map.find(seed);
  if (found == fragment_map.end()) return nullptr;
  const Fragment& fragment = *found->second;
  if (is_named_definition(fragment)) return &fragment;
  const Fragment* best = nullptr;
  if (auto file = file_fragments.find(std::string(fragment.id.path_view())); file != file_fragments.end()) {
    for (const Fragment* other : file->second) {
      // The fragment itself is skipped by id, since its own span would hold it.
      if (!is_named_definition(*other) || other->id == fragment.id || !holds(*other, fragment)) continue;
      // For a fragment on 12..14 inside a class on 5..40 and a method on 10..20, the spans are 36
      // and 11 lines, so the method wins. The strict comparison keeps the earlier of two equal
      // spans.
      if (!best || span_of(*other) < span_of(*best)) best = other;
    }
  }
  // The enclosing definition goes before the variable test, so a variable inside a function stands
  // for the function and only one outside any named definition stands for itself.
  if (best) return best;
  if (fragment.symbol && fragment.kind == FragmentKind::Variable) return &fragment;
  return nullptr;
}

std::vector<const Fragment*> innermost_definitions(std::vector<const Fragment*> fragments) {
  std::stable_sort(fragments.begin(), fragments.end(), id_order);
  std::vector<const Fragment*> kept;
  // Each fragment is compared with the others, so the work grows with the square of the list. When
  // the check says stop, the loop ends early and the result covers only the fragments visited so
  // far.
  for (size_t i = 0; i < fragments.size() && resource::check_every(i, kCandidatesPerCheck); ++i) {
    const Fragment* outer = fragments[i];
    bool holds_other = std::any_of(fragments.begin(), fragments.end(), [&](const Fragment* inner) {
      // Comparing ids keeps a fragment, or a second pointer to the same one, from counting as held
      // by itself.
      return same_path(*inner, *outer) && !(inner->id == outer->id) && holds(*outer, *inner);
    });
    if (!holds_other) kept.push_back(outer);
  }
  return kept;
}

std::vector<const ChangeRun*> overlapping_hunks(const Fragment& definition, const pipeline::ScoredState& state) {
  std::string path = bindings::relative_path(state.root, definition.id.path_view());
  std::vector<const ChangeRun*> hunks;
  for (const ChangeRun& hunk : state.diff_files) {
    if (hunk.path != path) continue;
    auto [first, last] = hunk_span(hunk);
    // Both ranges are closed, so sharing one line is enough: for a definition on 10..20, a hunk on
    // 8..10 overlaps and one on 7..9 does not.
    if (last >= definition.id.start && definition.id.end >= first) hunks.push_back(&hunk);
  }
  return hunks;
}

std::vector<const Fragment*> seed_candidates(const AnalysisContext& context) {
  std::vector<const Fragment*> candidates;
  uint64_t seeds = 0;
  for (const types::FragmentId& seed : context.state->core_ids) {
    if (!resource::check_every(seeds++, kSeedsPerCheck)) break;
    if (const Fragment* definition = seed_definition(seed, context.fragments, context.file_fragments))
      candidates.push_back(definition);
  }
  // Several seeds can resolve to one definition, for example two fragments of the same function,
  // hence the duplicates to remove.
  sort_and_unique(candidates);
  return candidates;
}

CandidateList finish_candidates(std::vector<const Fragment*> candidates, const AnalysisContext& context) {
  CandidateList list;
  // Constructors must still be themselves at this point. Turned into their class earlier, the
  // class would hold any other candidate method and be dropped as not innermost.
  candidates = without_shadowed_impls(innermost_definitions(std::move(candidates)));
  for (const Fragment* candidate : candidates)
    if (is_excluded(*candidate, *context.state)) list.excluded.insert(candidate->id);
  list.definitions = constructors_as_classes(std::move(candidates), context);
  return list;
}

bool is_layout_only(const std::vector<const ChangeRun*>& hunks, const pipeline::ScoredState& state) {
  // Without this guard all_of would call a definition that no hunk touches layout-only.
  if (hunks.empty()) return false;
  return std::all_of(hunks.begin(), hunks.end(), [&](const ChangeRun* hunk) {
    return change_class::classify_file_change(*hunk) || is_moved_block(*hunk, state);
  });
}

std::optional<DefinitionFacts> open_definition(const Fragment& definition, const AnalysisContext& context,
                                               const CandidateList& candidates, ImpactReport& report) {
  const pipeline::ScoredState& state = *context.state;
  DefinitionFacts facts;
  facts.definition = &definition;
  facts.path = bindings::relative_path(state.root, definition.id.path_view());
  facts.hunks = overlapping_hunks(definition, state);
  // A symbol query skips both filters: the definition asked for is opened whatever its hunks look
  // like, and compatible keeps its default of false.
  if (!context.symbol) {
    // Tested before the exclusion, so a definition that meets both conditions still gets its label
    // into the report.
    if (is_layout_only(facts.hunks, state)) {
      report.layout_only.push_back(definition_label(facts.path, definition.symbol, definition.id.start, definition.id.end));
      return std::nullopt;
    }
    if (candidates.excluded.contains(definition.id)) return std::nullopt;
    facts.compatible = is_compatible(definition, facts.hunks);
  }
  fill_attributes(facts, context);
  return facts;
}

}  // namespace tavolin::impact
