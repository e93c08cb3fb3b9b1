/*
 * Finds declarations lost since the base revision and reports who still uses them. The Kotlin pass
 * turns changed file pairs into lost declarations, greps once for all their names, and lets the
 * resolver judge each hit line before the hits become callers. The reference search supplies the
 * entries for other languages, and Kotlin entries are appended after those. Test links are
 * attached last, while an entry still owns its callers, and then its contract and definition are
 * moved into the report. A stop while Kotlin files are compared yields no Kotlin entries, but a
 * later stop keeps the entries already built.
 */
#include "impact/removed_declarations.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "bindings/reference.hpp"
#include "edges/base.hpp"
#include "impact/caller_evidence.hpp"
#include "impact/caller_records.hpp"
#include "impact/language_links.hpp"
#include "impact/stale_references.hpp"
#include "impact/test_reach.hpp"
#include "kotlin_bindings/binding.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/grep.hpp"

namespace tavolin::impact {
namespace {

using facts::kotlin::KotlinDeclaration;

// A declaration that disappeared, with the path and package the resolver judges uses against.
struct RemovedDeclaration {
  kotlin_bindings::KotlinSymbol symbol;
};

// Line numbers and visibility are not compared, so a declaration that moved within its file or
// became private still counts as present. A changed owner, kind or receiver makes the base
// declaration count as removed.
bool same_declaration(const KotlinDeclaration& a, const KotlinDeclaration& b) {
  return a.owners == b.owners && a.name == b.name && a.kind == b.kind && a.receiver == b.receiver;
}

// The base declarations (constructors aside) the current facts no longer hold.
void collect_removed(kotlin_bindings::KotlinResolver& resolver, const std::string& base_revision,
                     const KotlinFilePair& file, std::vector<RemovedDeclaration>& removed) {
  // Without base facts there is nothing to compare against, so the file contributes no removals.
  const facts::kotlin::SharedKotlinFacts before = kotlin_bindings::facts_at_revision(resolver, base_revision, file.base);
  if (!before) return;
  // Stays null for a deleted file, and the test in the loop then lets every declaration except
  // constructors through as removed.
  const facts::kotlin::SharedKotlinFacts after =
      file.current ? kotlin_bindings::facts_for_path(resolver, *file.current) : nullptr;
  // A renamed file is reported under its new path, while the declaration and package below still
  // come from the base facts.
  const std::string& reporting = file.current ? *file.current : file.base;
  for (const KotlinDeclaration& declaration : before->declarations) {
    if (declaration.kind == "constructor") continue;
    if (after && std::any_of(after->declarations.begin(), after->declarations.end(),
                             [&](const KotlinDeclaration& now) { return same_declaration(declaration, now); }))
      continue;
    removed.push_back({kotlin_bindings::KotlinSymbol{declaration, reporting, before->package}});
  }
}

// A failed grep is recorded as a ReadFailed limit and gives no hits. The removals then still
// become entries without callers, so public ones keep their contract.
std::vector<sanitize::GrepHit> search_declaration_names(const pipeline::ScoredState& run,
                                                        const std::vector<RemovedDeclaration>& removed,
                                                        const std::optional<std::string>& revision) {
  // The set removes duplicates: a "close" deleted from two classes is searched once, and both
  // declarations later pick their lines from the same hits.
  std::set<std::string> names;
  for (const RemovedDeclaration& declaration : removed) names.insert(declaration.symbol.declaration.name);
  auto search = sanitize::grep_fixed_strings(run.root, {names.begin(), names.end()}, revision);
  if (!search.ok()) {
    run.budget->record_limit(resource::LimitReason::ReadFailed);
    return {};
  }
  run.budget->note_paths(search->withheld);
  return std::move(search->hits);
}

// Kotlin hit lines naming the declaration, grouped by path in first-hit order.
std::vector<std::pair<std::string, std::vector<uint32_t>>> lines_by_path(const std::vector<sanitize::GrepHit>& hits,
                                                                         const std::string& name) {
  std::vector<std::pair<std::string, std::vector<uint32_t>>> groups;
  std::unordered_map<std::string, size_t> position;
  for (const sanitize::GrepHit& hit : hits) {
    // The hits cover all searched names, so they are narrowed here to one declaration. This is a
    // plain substring test: a line with "reload" passes for "load", and the resolver makes the
    // real decision later.
    if (!is_kotlin_path(hit.path) || hit.text.find(name) == std::string::npos) continue;
    // For a new path the stored index is that of the group pushed next; for a known path emplace
    // changes nothing and returns the earlier index.
    auto [at, fresh] = position.emplace(hit.path, groups.size());
    if (fresh) groups.push_back({hit.path, {}});
    groups[at->second].second.push_back(hit.line);
  }
  return groups;
}

// The run's fragment of the smallest span that `accepts`, the first of equals.
template <class Accepts>
const types::Fragment* smallest_fragment(const pipeline::ScoredState& run, Accepts&& accepts) {
  const types::Fragment* best = nullptr;
  for (const types::Fragment& fragment : run.fragments) {
    if (!accepts(fragment)) continue;
    if (!best || fragment.id.end - fragment.id.start < best->id.end - best->id.start) best = &fragment;
  }
  return best;
}

// The smallest named non-variable definition fragment of the file holding the line.
const types::Fragment* enclosing_fragment(const pipeline::ScoredState& run, std::string_view path, uint32_t line) {
  return smallest_fragment(run, [&](const types::Fragment& fragment) {
    return fragment.symbol && types::is_definition_kind(fragment.kind) && fragment.id.start <= line &&
           line <= fragment.id.end && bindings::relative_path(run.root, fragment.id.path_view()) == path;
  });
}

// Asks the resolver about this single line and drops the hit when it has no answer, which filters
// out lines that merely contain the name.
std::optional<ImpactCaller> bound_caller(AnalysisContext& context, const RemovedDeclaration& removed,
                                         const std::string& path, uint32_t line) {
  const bindings::BindingEvidence evidence =
      kotlin_bindings::bind_references(*context.resolvers.kotlin, path, line, line, removed.symbol);
  if (!has_answer(evidence)) return std::nullopt;
  const types::Fragment* owner = enclosing_fragment(*context.state, path, line);
  ImpactCaller caller;
  caller.path = path;
  caller.symbol = owner ? owner->symbol : std::nullopt;
  // A line outside any suitable fragment is still reported, without a symbol and with itself as
  // the range, such as "14-14".
  caller.lines = owner ? lines_text(owner->id.start, owner->id.end) : lines_text(line, line);
  caller.weight = 1.0;
  // The verdict is read only after has_answer has passed. Every answer other than Bound becomes a
  // candidate, which is_untested does not count.
  caller.evidence = *evidence.verdict == bindings::Verdict::Bound ? "resolved" : "candidate";
  if (!evidence.reason.empty()) caller.reason = std::string(evidence.reason);
  caller.relation = std::string(relation_text(relation_of(evidence)));
  caller.sites = {line};
  return caller;
}

// Returns an entry even when no line binds, because removed_declarations still needs its contract.
RemovedEntry kotlin_entry(AnalysisContext& context, const RemovedDeclaration& removed,
                          const std::vector<sanitize::GrepHit>& hits) {
  const KotlinDeclaration& declaration = removed.symbol.declaration;
  std::vector<ImpactCaller> callers;
  // Each line is bound by the resolver and looked up among the run's fragments.
  for (const auto& [path, lines] : lines_by_path(hits, declaration.name)) {
    for (uint32_t line : lines) {
      // Leaves only the inner loop; the callers found so far are still merged and returned.
      if (!resource::check_every(0, 1)) break;
      if (auto caller = bound_caller(context, removed, path, line)) callers.push_back(std::move(*caller));
    }
  }
  RemovedEntry entry;
  entry.definition.path = removed.symbol.path;
  entry.definition.symbol = declaration.name;
  // These are base revision lines, even when the path beside them is the new name of a renamed
  // file.
  entry.definition.lines = lines_text(declaration.start_line, declaration.end_line);
  entry.definition.kind = "removed";
  // Each bound line produced its own record, so several uses inside one function arrive here as
  // separate callers.
  entry.definition.callers = merge_callers(std::move(callers));
  // Relies on the order of the visibility enum and on the effective visibility, not on the
  // declared modifier alone.
  if (declaration.effective_visibility >= facts::kotlin::KotlinVisibility::Public)
    entry.contract = ContractChange{removed.symbol.path, declaration.name, "removed_api"};
  return entry;
}

std::vector<RemovedEntry> kotlin_removals(AnalysisContext& context, const std::optional<std::string>& revision) {
  const pipeline::ScoredState& run = *context.state;
  std::vector<RemovedDeclaration> removed;
  for (const KotlinFilePair& file : changed_kotlin_files(run)) {
    // A partial list of removals is discarded here, before any name is searched.
    if (!resource::check_every(0, 1)) return {};
    collect_removed(*context.resolvers.kotlin, context.base_revision, file, removed);
  }
  if (removed.empty()) return {};
  const std::vector<sanitize::GrepHit> hits = search_declaration_names(run, removed, revision);
  std::vector<RemovedEntry> entries;
  for (const RemovedDeclaration& declaration : removed) {
    // Polled before each declaration, so entries already finished survive a stop.
    if (!run.budget->poll()) break;
    entries.push_back(kotlin_entry(context, declaration, hits));
  }
  return entries;
}

// The run's fragment a caller record stands for: its symbol at its first site, the smallest span.
const types::Fragment* caller_fragment(const pipeline::ScoredState& run, const ImpactCaller& caller) {
  // Reads the first site, so callers must pass a record with at least one; attach_tests skips
  // records without sites.
  return smallest_fragment(run, [&](const types::Fragment& fragment) {
    return fragment_matches(fragment, caller.symbol, caller.sites.front(), caller.path, run.root);
  });
}

// The tests that reach each caller, or whether its file is tested at all.
void attach_tests(AnalysisContext& context, TestReachCache& cache, std::vector<ImpactCaller>& callers) {
  const pipeline::ScoredState& run = *context.state;
  for (ImpactCaller& caller : callers) {
    if (!resource::check_every(0, 1)) return;
    if (caller.sites.empty()) continue;
    const types::Fragment* fragment = caller_fragment(run, caller);
    // A caller outside every fragment of the run keeps the test fields it came with.
    if (!fragment) continue;
    // The two outcomes exclude each other: a test that reaches the caller clears file_tested, and
    // without one both link fields are reset before the weaker file-level answer is stored.
    if (auto reach = nearest_test(context, cache, *fragment)) {
      caller.file_tested = false;
      caller.tested_by = bindings::relative_path(run.root, reach->tested_by);
      caller.tested_via = reach->tested_via;
    } else {
      caller.tested_by.reset();
      caller.tested_via.reset();
      caller.file_tested = file_is_tested(context, fragment->id.path_view());
    }
  }
}

}  // namespace

std::vector<KotlinFilePair> changed_kotlin_files(const pipeline::ScoredState& run) {
  // Keyed by the new path, because changed_files is looked up by the current name.
  std::unordered_map<std::string, std::string> old_paths;
  for (const auto& [old_path, new_path] : run.renamed_files) old_paths.emplace(new_path, old_path);
  std::vector<KotlinFilePair> files;
  for (const std::string& changed : run.changed_files) {
    const std::string current = bindings::relative_path(run.root, changed);
    auto renamed = old_paths.find(current);
    const std::string base = renamed != old_paths.end() ? renamed->second : current;
    // The base path decides. A rename from "A.kt" to "B.kt" gives the pair A.kt, B.kt, while a
    // file that was not Kotlin at the base has no Kotlin declarations to lose and is left out.
    if (is_kotlin_path(base)) files.push_back({base, current});
  }
  for (const std::string& deleted : run.deleted_files)
    if (is_kotlin_path(deleted)) files.push_back({deleted, std::nullopt});
  return files;
}

// Both ends of the span are inclusive. The path comes last so that it is computed only for
// fragments that already match by symbol and line.
bool fragment_matches(const types::Fragment& fragment, const std::optional<std::string>& symbol, uint32_t line,
                      std::string_view path, std::string_view root) {
  return fragment.symbol == symbol && fragment.id.start <= line && line <= fragment.id.end &&
         bindings::relative_path(root, fragment.id.path_view()) == path;
}

void removed_declarations(AnalysisContext& context, ImpactReport& report) {
  // One cache serves all entries, so it has to outlive the loop.
  TestReachCache cache;
  const std::optional<std::string> revision = head_revision(context.range_text);
  std::vector<RemovedEntry> kotlin = context.resolvers.kotlin ? kotlin_removals(context, revision)
                                                              : std::vector<RemovedEntry>{};
  std::vector<RemovedEntry> entries = search_references(context, revision);
  for (RemovedEntry& entry : kotlin) entries.push_back(std::move(entry));
  for (RemovedEntry& entry : entries) {
    attach_tests(context, cache, entry.definition.callers);
    // Taken regardless of callers: a public removal that nobody uses still yields a contract but
    // no changed definition.
    if (entry.contract) report.contracts.push_back(std::move(*entry.contract));
    if (!entry.definition.callers.empty() || entry.definition.unresolved)
      report.changed.push_back(std::move(entry.definition));
  }
}

}  // namespace tavolin::impact
