/*
 * Collects the callers of one changed definition from four sources: the graph's reverse edges,
 * name matches in capped fragments, users of a pytest fixture, and the references that Kotlin or
 * Go files make to it. Each source adds candidates to one shared search state, and a closing step
 * lifts them to named containers, drops those in the definition or the diff, and builds the list.
 * The order matters: the name search skips what the graph walk examined, and the later sources
 * start from the candidates already known. The path-ordered file list and the Go name searches are
 * kept in the analysis's link memo, so later definitions reuse them. A separate entry point
 * prepares the Go file choices and facts for several definitions before their searches run.
 */
#include "impact/caller_candidates.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bindings/fragment_context.hpp"
#include "bindings/import_resolution.hpp"
#include "bindings/reference.hpp"
#include "bindings/targets.hpp"
#include "go_bindings/visibility.hpp"
#include "graph/lookups.hpp"
#include "identifiers/identifiers.hpp"
#include "impact/caller_evidence.hpp"
#include "impact/changed_definitions.hpp"
#include "impact/language_links.hpp"
#include "impact/name_set.hpp"
#include "kotlin_bindings/binding.hpp"
#include "kotlin_bindings/declarations.hpp"
#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::impact {
namespace {

// A file's search can parse it for its bindings (a Go or Kotlin file tens of
// milliseconds): polled at every file.
constexpr size_t kFilesPerPoll = 1;
// Also the batch size for masking graph neighbours ahead, so changing it alters how much is masked
// at once as well as how often the budget is polled.
constexpr size_t kSitesPerPoll = 256;

using types::Fragment;
using types::FragmentId;
using types::FragmentKind;

// The fragment is set on every candidate that is added. The weight is 0 when the source looked up
// no graph edge or found none.
struct Candidate {
  const Fragment* fragment = nullptr;
  double weight = 0;
  EvidenceOutcome outcome;
};

// Working state of one definition's search.
struct Search {
  // The references are borrowed: collect_callers keeps the bindings and the context as locals that
  // live as long as the search.
  AnalysisContext& analysis;
  const DefinitionFacts& facts;
  const types::FragmentIdSet& excluded;
  bindings::BindContext& bindings;
  const CallerContext& context;
  const Fragment& definition;
  std::string name;  // the definition's name before "[", "" without one
  std::vector<Candidate> candidates;
  // Graph neighbours under the id the graph gives them, noted before a signature is swapped for
  // its body; the name search skips these ids.
  types::FragmentIdSet examined;
  // Ids found to lie in the diff, after any swap to a body. Their candidates are still added, and
  // collect_callers drops them later to learn whether the diff holds a caller.
  types::FragmentIdSet inside;
  bool called_in_diff = false;
};

// Relies on the order of the enumerators: the signature kinds must stay together at the end, from
// FunctionSignature on.
bool is_signature_kind(FragmentKind kind) { return kind >= FragmentKind::FunctionSignature; }

uint32_t span_of(const Fragment& f) { return f.id.end - f.id.start; }

// A path without a file name or extension gives an empty string, which matches neither the Go nor
// the Kotlin tests.
std::string lower_extension(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  std::optional<std::string_view> extension = name ? pathutil::file_extension(*name) : std::nullopt;
  return extension ? util::ascii_lower(*extension) : std::string();
}

bool is_kotlin_extension(const std::string& extension) { return extension == "kt" || extension == "kts"; }

// Null when the analysis has no fragments for the path; the path must be spelled as in the map's
// keys.
const FileFragments* fragments_of(const AnalysisContext& analysis, std::string_view path) {
  auto it = analysis.file_fragments.find(std::string(path));
  return it == analysis.file_fragments.end() ? nullptr : &it->second;
}

// The entries point into the analysis's maps rather than copying, so they hold only while those
// maps keep their entries in place. The identifiers pointer is null for a file that has none
// recorded.
std::vector<OrderedFile> ordered_files(const AnalysisContext& analysis) {
  std::vector<OrderedFile> files;
  files.reserve(analysis.file_fragments.size());
  for (const auto& [path, fragments] : analysis.file_fragments) {
    auto identifiers = analysis.file_identifiers.find(path);
    files.push_back({&path, &fragments,
                     identifiers == analysis.file_identifiers.end() ? nullptr : &identifiers->second, {}});
  }
  // Sorting makes the order of candidates independent of how the map happens to iterate. Other
  // vectors index files by their position here, so the order must not change afterwards.
  std::sort(files.begin(), files.end(), [](const OrderedFile& a, const OrderedFile& b) { return *a.path < *b.path; });
  const graph::NodeTable& capped_nodes = analysis.state->score.graph.build_stats.capped_nodes;
  if (capped_nodes.empty()) return files;
  // A set makes the test below cheap, as it is asked for every fragment of every file.
  types::FragmentIdSet capped(capped_nodes.begin(), capped_nodes.end());
  for (OrderedFile& file : files)
    for (const Fragment* fragment : *file.fragments)
      if (capped.contains(fragment->id)) file.capped.push_back(fragment);
  return files;
}

// Built on the first search of the analysis; the same for every definition.
const std::vector<OrderedFile>& files_in_path_order(const AnalysisContext& analysis) {
  // The memo is filled without a lock. The pool tasks in go_files_holding therefore receive the
  // finished list instead of asking for it here.
  LinkMemo& memo = *analysis.links;
  if (!memo.ordered_files) memo.ordered_files = ordered_files(analysis);
  return *memo.ordered_files;
}

bool within_definition(const Search& search, const FragmentId& id) {
  const FragmentId& d = search.definition.id;
  if (id == d) return true;
  return id.path_view() == d.path_view() && id.start >= d.start && id.end <= d.end;
}

bool is_inside(const Search& search, const FragmentId& id) {
  return is_inside_diff(search.analysis, search.excluded, id);
}

std::optional<double> weight_into_definition(const Search& search, const FragmentId& from) {
  // Empty when there is no edge; callers that need a number turn that into 0.
  return graph::has_edge(search.analysis.state->score.graph, from, search.definition.id);
}

// A signature fragment stands for the body that starts on its line.
const Fragment* body_for_signature(const Search& search, const Fragment& signature) {
  const FileFragments* file = fragments_of(search.analysis, signature.id.path_view());
  if (!file) return &signature;
  const Fragment* best = nullptr;
  // Among fragments starting on the signature's line and reaching at least its end, the shortest
  // wins. For a signature on 10 to 11 with bodies on 10 to 30 and 10 to 50, that is 10 to 30.
  for (const Fragment* f : *file)
    if (!is_signature_kind(f->kind) && f->id.start == signature.id.start && f->id.end >= signature.id.end &&
        (!best || span_of(*f) < span_of(*best)))
      best = f;
  return best ? best : &signature;
}

bindings::BindingEvidence bind(Search& search, const Fragment& site) {
  return bindings::bind_reference(search.bindings, site, search.definition, search.name);
}

// Tries binding first and falls back to the edge's category and direction. A neighbour that binds
// becomes a candidate whatever its edge looks like; any other verdict goes on to the fallback.
void judge_graph_neighbour(Search& search, FragmentId id, double weight) {
  const graph::ProjectGraph& graph = search.analysis.state->score.graph;
  // Noted before any early return, so the name search does not judge this neighbour a second time
  // even if it is turned down here.
  search.examined.insert(id);
  const Fragment* fragment = nullptr;
  if (auto it = search.analysis.fragments.find(id); it != search.analysis.fragments.end()) fragment = it->second;
  if (fragment && is_signature_kind(fragment->kind)) {
    fragment = body_for_signature(search, *fragment);
    // From here on the body's id is used for the diff test and the edge lookups, while the weight
    // stays that of the edge that was walked.
    id = fragment->id;
  }
  if (is_inside(search, id)) search.inside.insert(id);
  // An ambiguous definition takes no callers from the graph, and its own parts are not its
  // callers.
  if (search.facts.ambiguous || within_definition(search, id)) return;
  const CallerContext& context = search.context;
  // Binding needs a definition that can be bound and a site in a file with the same binding model.
  // Excerpts and import blocks are left to the edge test below.
  if (context.binding_capable && fragment &&
      same_binding_model(fragment->id.path_view(), search.definition.id.path_view()) &&
      fragment->kind != FragmentKind::Excerpt && !bindings::is_import_block(fragment->content_view())) {
    bindings::BindingEvidence evidence = bind(search, *fragment);
    if (evidence.verdict == bindings::Verdict::Bound) {
      search.candidates.push_back({fragment, weight, {EvidenceOutcome::Kind::Bound, std::move(evidence)}});
      return;
    }
  }
  if (graph::edge_category(graph, id, search.definition.id) != graph::EdgeCategory::Semantic) return;
  // The edge must lean towards the definition: 0.6 forward against 0.4 back passes, while 0.5 each
  // way fails. A missing edge counts as 0.
  double forward = graph::has_edge(graph, id, search.definition.id).value_or(0.0);
  double backward = graph::has_edge(graph, search.definition.id, id).value_or(0.0);
  if (!(forward > backward) || !fragment) return;
  EvidenceOutcome outcome = binding_evidence(context, *fragment);
  // What passes may be bound or rest on the name alone; finish treats the two differently.
  if (outcome.kind != EvidenceOutcome::Kind::Rejected) search.candidates.push_back({fragment, weight, outcome});
}

// Binding a site reads its file's import table: the tables of the sites
// about to be judged are read in one batch.
void read_site_imports_ahead(const Search& search, std::span<const Fragment* const> sites) {
  std::vector<std::string> paths;
  paths.reserve(sites.size());
  for (const Fragment* site : sites) paths.push_back(bindings::relative_path(search.bindings.repository, site->id.path_view()));
  bindings::prefetch_import_tables(search.bindings.imports, paths);
}

// The fragments of neighbours [first, last) that judging them may bind,
// masked together (their import tables read) before the search reaches them.
void mask_neighbours_ahead(const Search& search, const graph::CsrAdjacency& reverse, uint32_t first, uint32_t last) {
  // Judging returns before it binds anything for an ambiguous definition, so there is nothing to
  // read ahead.
  if (search.facts.ambiguous) return;
  const graph::ProjectGraph& graph = search.analysis.state->score.graph;
  std::vector<const Fragment*> neighbours;
  for (uint32_t k = first; k < last; ++k) {
    auto it = search.analysis.fragments.find(graph.nodes->at(reverse.columns[k]));
    if (it == search.analysis.fragments.end()) continue;
    // Makes the same swap as judge_graph_neighbour, since the text that gets bound is the body's
    // and not the signature's.
    const Fragment* fragment = is_signature_kind(it->second->kind) ? body_for_signature(search, *it->second) : it->second;
    if (fragment->kind != FragmentKind::Excerpt && !within_definition(search, fragment->id) &&
        generic_binding_reads(fragment->id.path_view(), search.definition.id.path_view()))
      neighbours.push_back(fragment);
  }
  bindings::mask_together(neighbours);
  read_site_imports_ahead(search, neighbours);
}

void graph_callers(Search& search) {
  const graph::ProjectGraph& graph = search.analysis.state->score.graph;
  const graph::CsrAdjacency& reverse = graph.reverse;
  std::optional<uint32_t> node = graph::node_of(graph, search.definition.id);
  // Row n needs offsets n and n + 1: node 4 needs at least 6 entries, and 5 make this return. A
  // definition without a node has no callers here.
  if (!node || !graph.nodes || reverse.row_offsets.size() <= *node + 1) return;
  for (uint32_t k = reverse.row_begin(*node); k < reverse.row_end(*node); ++k) {
    // A stopped run keeps the candidates judged so far.
    if (!resource::check_every(k, kSitesPerPoll)) return;
    // Batches are counted from the row's start, so the first neighbour always opens one. A row
    // from 1000 to 1600 is masked at 1000, 1256 and 1512, the last batch ending at 1600.
    if ((k - reverse.row_begin(*node)) % kSitesPerPoll == 0)
      mask_neighbours_ahead(search, reverse, k, std::min<uint32_t>(reverse.row_end(*node), k + kSitesPerPoll));
    judge_graph_neighbour(search, graph.nodes->at(reverse.columns[k]), reverse.weights[k]);
  }
}

// The capped fragments of other files that hold the definition's name, in
// path order; a stopped run keeps the files searched so far.
std::vector<const Fragment*> fragments_naming(const Search& search, const std::string& lowered) {
  std::vector<const Fragment*> found;
  size_t searched = 0;
  for (const OrderedFile& file : files_in_path_order(search.analysis)) {
    if (!resource::check_every(searched++, kFilesPerPoll)) break;
    // A fragment holds the name only if its file's lower-cased identifiers do.
    if (file.capped.empty() || (file.identifiers && !file.identifiers->contains(lowered))) continue;
    if (*file.path == search.definition.id.path_view()) continue;
    // Neighbours the graph walk has examined are left out here, so this must run after
    // graph_callers.
    std::vector<const Fragment*> named = find_by_name(file.capped, lowered, search.examined);
    found.insert(found.end(), named.begin(), named.end());
  }
  return found;
}

// Judging a fragment reads its masked text: they are masked together first.
void name_callers(Search& search) {
  std::string extension = lower_extension(search.definition.id.path_view());
  // Kotlin and Go callers are looked for in target_callers, through the references in each file's
  // facts instead of names in its text.
  if (search.facts.ambiguous || is_kotlin_extension(extension) || extension == "go") return;
  // Only fragments in the capped node list are searched, so without any the files need not be
  // walked.
  if (search.analysis.state->score.graph.build_stats.capped_nodes.empty()) return;
  std::vector<const Fragment*> found = fragments_naming(search, util::unicode_lower(search.name));
  bindings::mask_together(found);
  read_site_imports_ahead(search, found);
  for (size_t i = 0; i < found.size() && resource::check_every(i, kSitesPerPoll); ++i) {
    EvidenceOutcome outcome = binding_evidence(search.context, *found[i]);
    if (outcome.kind == EvidenceOutcome::Kind::Rejected) continue;
    // Marked but still added below: the drop in collect_callers turns such a candidate into
    // called_in_diff.
    if (is_inside(search, found[i]->id)) search.inside.insert(found[i]->id);
    search.candidates.push_back({found[i], 0.0, std::move(outcome)});
  }
}

// Drops the candidates the predicate holds for; true when any was dropped.
template <class Predicate>
bool drop_candidates(Search& search, Predicate&& drop) {
  // The order of the kept candidates is preserved. The predicate runs while elements are being
  // moved, so it must not read the candidate list itself.
  auto kept = std::remove_if(search.candidates.begin(), search.candidates.end(), drop);
  bool dropped = kept != search.candidates.end();
  search.candidates.erase(kept, search.candidates.end());
  return dropped;
}

// Reads the decorator lines at the top of the definition. With one other decorator above
// "@pytest.fixture(scope=...)", the first line leaves the flag false and goes on, and the second
// sets it and stops.
bool is_fixture(const Fragment& definition) {
  bool fixture = false;
  util::for_each_line(definition.content_view(), [&](std::string_view raw) {
    std::string_view line = util::trim_white_start(raw);
    if (line.empty()) return true;
    // The first non-blank line that is not a decorator ends the walk, so nothing in the body can
    // make a definition a fixture.
    if (!line.starts_with('@')) return false;
    while (line.starts_with('@')) line.remove_prefix(1);
    fixture = line.starts_with("pytest.fixture") || line.starts_with("fixture");
    return !fixture;
  });
  return fixture;
}

// A snapshot of the ids found so far; candidates added later do not appear in it.
types::FragmentIdSet known_candidates(const Search& search) {
  types::FragmentIdSet known;
  for (const Candidate& candidate : search.candidates) known.insert(candidate.fragment->id);
  return known;
}

void fixture_callers(Search& search) {
  const Fragment& definition = search.definition;
  // Only a Python definition with a symbol and a fixture decorator goes on to the search for
  // users.
  if (!definition.id.path_view().ends_with(".py") || !definition.symbol || !is_fixture(definition)) return;
  for (const FixtureUser& user : fixture_users(search.analysis, definition, known_candidates(search))) {
    // A user in the diff only raises the flag; it is not listed as a caller.
    if (is_inside(search, user.fragment->id)) {
      search.called_in_diff = true;
      continue;
    }
    double weight = weight_into_definition(search, user.fragment->id).value_or(0.0);
    search.candidates.push_back(
        {user.fragment, weight, {EvidenceOutcome::Kind::Bound, resolved_at(user.line, CallerRelation::Reference)}});
  }
}

// Lines of the file's uses of the target, consecutive repeats merged.
std::vector<uint32_t> kotlin_reference_lines(Search& search, const std::string& relative,
                                             const kotlin_bindings::KotlinSymbol& target) {
  std::vector<uint32_t> lines;
  auto facts = kotlin_bindings::facts_for_path(*search.analysis.resolvers.kotlin, relative);
  if (!facts) return lines;
  // The names to look for depend on the file's own imports, so they are worked out anew for each
  // file.
  std::vector<std::string> names = kotlin_bindings::reference_names(facts->imports, target);
  for (const auto& reference : facts->references)
    if (std::find(names.begin(), names.end(), reference.name) != names.end() &&
        (lines.empty() || lines.back() != reference.line))
      lines.push_back(reference.line);
  return lines;
}

std::vector<uint32_t> go_reference_lines(Search& search, const std::string& relative,
                                         const go_bindings::GoTarget& target) {
  std::vector<uint32_t> lines;
  go_bindings::GoResolver& resolver = *search.analysis.resolvers.go;
  go_bindings::SharedGoFacts facts = go_bindings::file_facts(resolver, relative);
  // A file without facts, or one that cannot see the target's package, gives no lines even if it
  // uses the same name.
  if (!facts || !go_bindings::package_visibility(resolver, relative, *facts, target)) return lines;
  // Only calls count for Go, whereas the Kotlin search takes every reference with a fitting name.
  for (const auto& reference : facts->references)
    if (reference.is_call && reference.name == target.name && (lines.empty() || lines.back() != reference.line))
      lines.push_back(reference.line);
  return lines;
}

// The smallest non-excerpt, non-signature fragment of the file holding the line.
const Fragment* fragment_at_line(const FileFragments& file, uint32_t line) {
  const Fragment* best = nullptr;
  for (const Fragment* f : file)
    if (f->kind < FragmentKind::Excerpt && f->id.start <= line && f->id.end >= line &&
        (!best || span_of(*f) < span_of(*best)))
      best = f;
  return best;
}

// Sites gathered for a Kotlin or Go target, kept apart from the search's candidates until their
// weights are filled in. The known ids start with the candidates already found and grow with each
// site judged.
struct TargetSites {
  std::vector<Candidate> found;
  types::FragmentIdSet known;
};

void judge_reference_line(Search& search, TargetSites& sites, const FileFragments& file, uint32_t line) {
  const Fragment* site = fragment_at_line(file, line);
  if (!site || within_definition(search, site->id)) return;
  if (is_inside(search, site->id)) {
    // One bound site in the diff settles the flag, so later ones are not bound again.
    if (!search.called_in_diff) search.called_in_diff = has_answer(bind(search, *site));
    return;
  }
  // Recorded before binding, so a site that fails to bind is not tried again. Three references in
  // one function cost one binding.
  if (!sites.known.insert(site->id).second) return;
  bindings::BindingEvidence evidence = bind(search, *site);
  if (has_answer(evidence)) sites.found.push_back({site, 0.0, {EvidenceOutcome::Kind::Bound, std::move(evidence)}});
}

// The last owner is the declaring type and those before it enclose it: owners A, B, C give type C
// with outer types A and B. The owners must not be empty, which overriding_members checks first.
kotlin_bindings::KotlinTypeRef type_of_declaration(const std::string& path,
                                                   const facts::kotlin::KotlinDeclaration& declaration) {
  std::vector<std::string> outer(declaration.owners.begin(), declaration.owners.end() - 1);
  return {path, declaration.owners.back(), std::move(outer)};
}

// Overriding members of an abstract Kotlin target in subtypes of its owner.
void overriding_members(Search& search, TargetSites& sites, const kotlin_bindings::KotlinSymbol& target) {
  kotlin_bindings::KotlinResolver& resolver = *search.analysis.resolvers.kotlin;
  std::optional<kotlin_bindings::KotlinTypeRef> owner = kotlin_bindings::owner_of(target);
  // A target that is not abstract or has no owner adds nothing here.
  if (!target.declaration.is_abstract || !owner) return;
  const std::string& root = search.analysis.state->root;
  for (const std::string& path : paths_with_extension(search.analysis)) {
    auto facts = kotlin_bindings::facts_for_path(resolver, path);
    if (!facts) continue;
    for (const auto& declaration : facts->declarations) {
      if (declaration.owners.empty() || !declaration.is_override || declaration.name != target.declaration.name ||
          declaration.kind != target.declaration.kind)
        continue;
      kotlin_bindings::KotlinTypeRef type = type_of_declaration(path, declaration);
      // The owner's own declaration is skipped; any other type must be a subtype of it for its
      // override to count.
      if (type == *owner || !kotlin_bindings::is_subtype(resolver, type, *owner)) continue;
      // The resolver's paths are relative to the root, so they are turned into the form that keys
      // the fragment map.
      const FileFragments* file = fragments_of(search.analysis, pathutil::to_backslashes(root, path));
      if (!file) continue;
      auto member = std::find_if(file->begin(), file->end(), [&](const Fragment* f) {
        return f->symbol == declaration.name && f->id.start <= declaration.start_line &&
               f->id.end >= declaration.start_line;
      });
      if (member == file->end()) continue;
      // Without a requested symbol, an override on changed lines is part of the change itself and
      // is not reported as affected by it.
      if (!search.analysis.symbol && overlaps_changed_lines(search.analysis, (*member)->id)) continue;
      if (!sites.known.insert((*member)->id).second) continue;
      // The override is recorded as an implementation at its declaration line; no binding is asked
      // for, since the subtype test has settled the link.
      sites.found.push_back({*member, 0.0,
                             {EvidenceOutcome::Kind::Bound,
                              resolved_at(declaration.start_line, CallerRelation::Implementation)}});
    }
  }
}

// A site is a line inside a fragment that fragment_at_line can pick, and such
// a fragment's content holds the text of its lines; a reference's name is a
// piece of its line. So a file none of whose pickable fragments holds the name
// has no site, and its facts need not be made. A fragment without content is
// taken to hold anything. Per name of the set: whether a pickable fragment
// of the file holds it.
void mark_names(const FileFragments& file, const NameSet& names, std::vector<char>& held) {
  for (const Fragment* f : file) {
    if (f->kind >= FragmentKind::Excerpt) continue;
    if (!f->content) {
      std::fill(held.begin(), held.end(), 1);
      return;
    }
    names.mark_held(f->content_view(), held);
  }
}

// Files whose fragments are searched for the names per pool task.
constexpr size_t kFilesPerTask = 64;

// Per Go file of the path order, per name: whether the file may name it.
// Only reads, so the files are searched on the pool; a stopped run leaves
// the rest unsearched.
std::vector<std::vector<char>> go_files_holding(const std::vector<OrderedFile>& files, const NameSet& names) {
  // Sized before the tasks start, so each task writes only the entries of its own range and needs
  // no lock. Entries stay empty for other languages and for ranges a stopped run skips.
  std::vector<std::vector<char>> held(files.size());
  // Fetched on the calling thread and captured, so the tasks poll the budget of this run.
  const resource::BudgetHandle budget = resource::current_budget();
  // Isolation keeps this thread, while it waits for the loop, from picking up unrelated tasks of
  // the pool.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, files.size(), kFilesPerTask), [&](const auto& range) {
      if (budget && !budget->check()) return;
      for (size_t i = range.begin(); i < range.end(); ++i) {
        if (lower_extension(*files[i].path) != "go") continue;
        held[i].assign(names.names().size(), 0);
        mark_names(*files[i].fragments, names, held[i]);
      }
    });
  });
  return held;
}

// Per file of the path order: a Go file that may name the target. The first
// question searches for every name the loop asked for as well.
const std::vector<char>& go_files_naming(const AnalysisContext& analysis, const std::string& name) {
  GoNaming& memo = analysis.links->go_naming;
  if (auto known = memo.files.find(name); known != memo.files.end()) return known->second;
  // The wanted name always goes in, and other names only while they have no answer yet, so one
  // pass over the files can serve several definitions.
  std::vector<std::string> names = {name};
  for (const std::string& asked : memo.asked)
    if (asked != name && !memo.files.contains(asked)) names.push_back(asked);
  const NameSet set(std::move(names));
  const std::vector<OrderedFile>& files = files_in_path_order(analysis);
  const std::vector<std::vector<char>> held = go_files_holding(files, set);
  // Columns follow the set's own list of names and not the list handed to it, because that is what
  // the held flags are indexed by.
  for (size_t k = 0; k < set.names().size(); ++k) {
    std::vector<char> naming(files.size(), 0);
    // An empty entry, from another language or an unsearched file, reads as not naming the target.
    for (size_t i = 0; i < files.size(); ++i) naming[i] = !held[i].empty() && held[i][k];
    memo.files.emplace(set.names()[k], std::move(naming));
  }
  return memo.files.at(name);
}

// The Go files of the path order that may name the target: their positions
// and repository-relative paths.
struct NamingFiles {
  // The two vectors run in step: paths[k] is the file at positions[k] in the path order.
  std::vector<size_t> positions;
  std::vector<std::string> paths;
};

NamingFiles go_naming_files(const AnalysisContext& analysis, const go_bindings::GoTarget& target) {
  const std::string& root = analysis.state->root;
  const std::vector<OrderedFile>& files = files_in_path_order(analysis);
  const std::vector<char>& naming = go_files_naming(analysis, target.name);
  NamingFiles found;
  for (size_t i = 0; i < files.size() && resource::check_every(i, kSitesPerPoll); ++i) {
    if (!naming[i]) continue;
    found.positions.push_back(i);
    found.paths.push_back(bindings::relative_path(root, *files[i].path));
  }
  return found;
}

// Which files of the path order the Go walk below visits: the Go files that
// may name the target and may see its package (go_reference_lines finds no
// line in any other), as seeing_package tells for the naming files.
std::vector<char> go_visited_files(const AnalysisContext& analysis, const NamingFiles& naming,
                                   const std::vector<char>& seeing) {
  std::vector<char> visited(files_in_path_order(analysis).size(), 0);
  // Spreads the flags of the naming files over the whole path order: positions 2 and 5 with flags
  // 1 and 0 mark only file 2. There must be one flag per naming file.
  for (size_t k = 0; k < naming.paths.size(); ++k) visited[naming.positions[k]] = seeing[k];
  return visited;
}

// The files the walk visits: those found ahead of the loop, else found here
// with their facts made ahead on the pool, as they are asked one after another.
std::vector<char> prefetch_go_facts(Search& search, const go_bindings::GoTarget& target) {
  auto& ahead = search.analysis.links->go_naming.visited;
  // Keyed by the fragment's address, so it is found only if prefetch_go_caller_facts was given
  // this same fragment. The entry is moved out and erased, so it serves a single search.
  if (auto found = ahead.find(&search.definition); found != ahead.end()) {
    std::vector<char> visited = std::move(found->second);
    ahead.erase(found);
    return visited;
  }
  const NamingFiles naming = go_naming_files(search.analysis, target);
  return go_visited_files(search.analysis, naming,
                          go_bindings::prefetch_seeing_facts(*search.analysis.resolvers.go, naming.paths, target));
}

void target_callers(Search& search) {
  std::string extension = lower_extension(search.definition.id.path_view());
  const std::string& root = search.analysis.state->root;
  std::optional<kotlin_bindings::KotlinSymbol> kotlin_target;
  std::optional<go_bindings::GoTarget> go_target;
  if (is_kotlin_extension(extension))
    kotlin_target = bindings::jvm_definition_target(*search.analysis.resolvers.kotlin, root, search.definition);
  else if (extension == "go")
    go_target = bindings::definition_target(*search.analysis.resolvers.go, root, search.definition);
  // At most one of the two targets is set, by the definition's extension; any other language ends
  // here.
  if (!kotlin_target && !go_target) return;
  TargetSites sites{{}, known_candidates(search)};
  std::vector<char> go_visited;
  if (go_target) go_visited = prefetch_go_facts(search, *go_target);
  const std::vector<OrderedFile>& files = files_in_path_order(search.analysis);
  // The index matters: go_visited has one flag per file in this same order. It stays empty for a
  // Kotlin target, where it is not read.
  for (size_t i = 0; i < files.size(); ++i) {
    // A stopped run keeps the sites found so far.
    if (!resource::check_every(i, kFilesPerPoll)) break;
    const OrderedFile& file = files[i];
    const std::string& path = *file.path;
    std::string file_extension = lower_extension(path);
    std::vector<uint32_t> lines;
    if (kotlin_target && is_kotlin_extension(file_extension))
      lines = kotlin_reference_lines(search, bindings::relative_path(root, path), *kotlin_target);
    else if (go_target && go_visited[i])
      lines = go_reference_lines(search, bindings::relative_path(root, path), *go_target);
    for (uint32_t line : lines) judge_reference_line(search, sites, *file.fragments, line);
  }
  if (kotlin_target) overriding_members(search, sites, *kotlin_target);
  for (Candidate& candidate : sites.found) {
    // Sites were stored with weight 0, so the edge is looked up once per kept site instead of once
    // per reference line.
    candidate.weight = weight_into_definition(search, candidate.fragment->id).value_or(0.0);
    search.candidates.push_back(std::move(candidate));
  }
}

// A variable lifts to its innermost function; an unnamed function to its innermost function or variable.
const Fragment* named_container(const Search& search, const Fragment& piece) {
  bool variable = piece.kind == FragmentKind::Variable;
  // Named functions and the other kinds stand for themselves and are returned unchanged.
  if (!variable && !(piece.kind == FragmentKind::Function && !piece.symbol)) return &piece;
  const FileFragments* file = fragments_of(search.analysis, piece.id.path_view());
  if (!file) return &piece;
  const Fragment* best = nullptr;
  for (const Fragment* f : *file) {
    bool fits = f->kind == FragmentKind::Function || (!variable && f->kind == FragmentKind::Variable);
    if (!fits || !f->symbol || f->id == piece.id || f->id.start > piece.id.start || f->id.end < piece.id.end) continue;
    if (!best || span_of(*f) < span_of(*best)) best = f;
  }
  return best ? best : &piece;
}

// Where a file has a candidate with a symbol, its unnamed matches that rest on the name alone are
// dropped. Bound ones stay, and so do those in files with no named candidate.
void drop_unnamed_name_matches(Search& search) {
  // Gathered in full before the drop begins. The views refer to the fragments' own ids, so
  // removing candidates leaves them valid.
  std::unordered_set<std::string_view> named_files;
  for (const Candidate& c : search.candidates)
    if (c.fragment->symbol) named_files.insert(c.fragment->id.path_view());
  drop_candidates(search, [&](const Candidate& c) {
    return c.outcome.kind == EvidenceOutcome::Kind::NameOnly && !c.fragment->symbol &&
           named_files.contains(c.fragment->id.path_view());
  });
}

CallerList finish(Search& search) {
  // Lifting comes first because a container may itself be the definition or lie in the diff, which
  // the two drops below must see.
  for (Candidate& candidate : search.candidates) candidate.fragment = named_container(search, *candidate.fragment);
  // Dropped before the diff test and without raising the flag, so a definition that calls itself
  // does not count as called in the diff.
  drop_candidates(search, [&](const Candidate& c) { return within_definition(search, c.fragment->id); });
  if (drop_candidates(search, [&](const Candidate& c) { return is_inside(search, c.fragment->id); }))
    search.called_in_diff = true;
  CallerList list;
  for (const Candidate& candidate : search.candidates) {
    list.weights[candidate.fragment->id] = candidate.weight;
    // Several candidates can lift to one container; a name-only one leaves evidence stored by a
    // bound one in place.
    if (candidate.outcome.kind == EvidenceOutcome::Kind::Bound)
      list.evidence[candidate.fragment->id] = candidate.outcome.evidence;
  }
  // Runs after the maps are filled, so weights and evidence may hold ids that are not among the
  // callers.
  drop_unnamed_name_matches(search);
  std::vector<const Fragment*> fragments;
  for (const Candidate& candidate : search.candidates) fragments.push_back(candidate.fragment);
  list.callers = innermost_definitions(std::move(fragments));
  list.called_in_diff = search.called_in_diff;
  return list;
}

}  // namespace

CallerList collect_callers(AnalysisContext& analysis, const DefinitionFacts& facts,
                           const types::FragmentIdSet& excluded) {
  const Fragment& definition = *facts.definition;
  // Without a symbol the name is empty; otherwise the part before a bracket is what binding and
  // the name search use.
  std::string name(facts.symbol ? name_before_bracket(*facts.symbol) : std::string_view());
  bindings::BindContext bindings = bind_context(analysis);
  CallerContext context{definition, facts.symbol, facts.binding_capable, facts.receiver, facts.file_stem,
                        analysis, bindings};
  Search search{analysis, facts, excluded, bindings, context, definition, std::move(name), {}, {}, {}, false};
  graph_callers(search);
  name_callers(search);
  // Done before the later sources ask which candidates are known; those sources test for the diff
  // themselves.
  if (drop_candidates(search, [&](const Candidate& c) { return search.inside.contains(c.fragment->id); }))
    search.called_in_diff = true;
  fixture_callers(search);
  target_callers(search);
  return finish(search);
}

void prefetch_go_caller_facts(AnalysisContext& analysis, std::span<const DefinitionFacts* const> definitions) {
  go_bindings::GoResolver& resolver = *analysis.resolvers.go;
  const std::string& root = analysis.state->root;
  std::unordered_set<std::string> wanted;
  std::vector<std::string> paths;
  for (const DefinitionFacts* facts : definitions) {
    // Asked with zero, so the poll does not depend on a running count. A stop skips the batch of
    // facts, but the file choices stored so far remain usable.
    if (!resource::check_every(0, 1)) return;
    if (lower_extension(facts->definition->id.path_view()) != "go") continue;
    std::optional<go_bindings::GoTarget> target = bindings::definition_target(resolver, root, *facts->definition);
    if (!target) continue;
    const NamingFiles naming = go_naming_files(analysis, *target);
    const std::vector<char> seeing = go_bindings::seeing_package(resolver, naming.paths, *target);
    // Files wanted by several definitions are listed once, in the order they were first met.
    for (size_t k = 0; k < naming.paths.size(); ++k)
      if (seeing[k] && wanted.insert(naming.paths[k]).second) paths.push_back(naming.paths[k]);
    // Stored by the definition's address for prefetch_go_facts to take when that definition is
    // searched.
    analysis.links->go_naming.visited[facts->definition] = go_visited_files(analysis, naming, seeing);
  }
  // One batch for all definitions, so the pool can work across them rather than on one
  // definition's files at a time.
  go_bindings::prefetch_facts(resolver, paths);
}

bool is_inside_diff(const AnalysisContext& analysis, const types::FragmentIdSet& excluded, const FragmentId& id) {
  // An excluded core fragment does not count by its id, but may still count below through its
  // changed lines.
  if (analysis.state->core_ids.contains(id) && !excluded.contains(id)) return true;
  // When a symbol was asked for, changed lines play no part and only core fragments are inside.
  if (analysis.symbol) return false;
  return overlaps_changed_lines(analysis, id);
}

bool overlaps_changed_lines(const AnalysisContext& analysis, const FragmentId& id) {
  // With no line spans at all, every fragment of a changed file counts. Once any file has spans, a
  // file without them counts as unchanged.
  if (analysis.changed_line_spans.empty()) return analysis.changed_paths.contains(std::string(id.path_view()));
  // The spans are keyed by repository-relative path, unlike the changed paths above, which take
  // the id's path as it stands.
  auto spans = analysis.changed_line_spans.find(bindings::relative_path(analysis.state->root, id.path_view()));
  if (spans == analysis.changed_line_spans.end()) return false;
  return std::any_of(spans->second.begin(), spans->second.end(),
                     [&](const LineSpan& span) { return span.last >= id.start && span.first <= id.end; });
}

// The name must already be lower-cased, as fragments_naming passes it. The result keeps the order
// of the input and is empty when nothing matches.
std::vector<const Fragment*> find_by_name(std::span<const Fragment* const> capped, std::string_view name,
                                          const types::FragmentIdSet& examined) {
  std::vector<const Fragment*> found;
  for (const Fragment* fragment : capped)
    if (identifiers::holds_lowered(fragment->identifiers, name) && !examined.contains(fragment->id))
      found.push_back(fragment);
  return found;
}

}  // namespace tavolin::impact
