/*
 * Derives lookup tables from a scored run: fragments by id and by file, definition counts, changed
 * line spans, compared revisions and links from code to tests. A second chain lists the
 * repository's paths, picks out package directories and module settings, and hands both paths and
 * settings to the name-binding resolvers; build_repository_context runs it and bind_context then
 * exposes the result. The tables hold pointers into the run's fragments, so that vector must
 * neither move nor shrink while they are in use. The longer loops watch the run's budget and end
 * early once it stops, which leaves shorter tables rather than an error.
 */
#include "impact/analysis_context.hpp"

#include <algorithm>
#include <array>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bindings/tsconfig.hpp"
#include "git/queries.hpp"
#include "git/range.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "graph/paths.hpp"
#include "identifiers/identifiers.hpp"
#include "pathutil/pathutil.hpp"
#include "languages/detection.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"
#include "resource/run_budget.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;
using types::FragmentKind;

// Between the quiet polls: fragments filed or judged, known paths read, files indexed.
constexpr uint64_t kFragmentsPerCheck = 256;
constexpr uint64_t kPathsPerCheck = 4096;
constexpr uint64_t kFilesPerCheck = 256;

// Compared exactly and case-sensitively with a path's last component. The count is part of the
// type, so a name added without raising it does not compile.
constexpr std::array<std::string_view, 12> kManifestNames = {
    "go.mod",       "pom.xml",      "Gemfile",       "mix.exs",        "setup.py",       "deno.json",
    "Cargo.toml",   "package.json", "build.gradle",  "composer.json",  "pyproject.toml", "build.gradle.kts"};

// Rests on the enum's order: FunctionSignature and whatever follows it count as signatures, so a
// new kind of another sort has to be placed before it.
bool is_signature_kind(FragmentKind kind) { return kind >= FragmentKind::FunctionSignature; }

// The kinds definition_counts counts: the named definitions without "impl".
bool counts_as_definition(FragmentKind kind) {
  return types::is_definition_kind(kind) && kind != FragmentKind::Impl;
}

// A path without a known language gives "", so the definitions of such files share one language
// slot in definition_counts.
std::string language_of(std::string_view path) {
  auto language = languages::language_for_path(path);
  return language ? std::string(*language) : std::string();
}

// "services/api/go.mod" gives "go.mod" here and "services/api" from parent_text.
std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A path without a slash gives "", which stands for the root directory in package_roots and
// module_aliases.
std::string_view parent_text(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Takes variants such as "tsconfig.build.json" as well as "jsconfig.json", but not
// "tsconfig.json.bak", since both ends of the name are tested.
bool is_tsconfig_name(std::string_view name) {
  return name.size() > 7 && (name.starts_with("tsconfig") || name.starts_with("jsconfig")) && name.ends_with(".json");
}

// Root of a directory's settings, not of the repository: "app/tsconfig.json" qualifies, while
// "tsconfig.build.json" and "jsconfig.json" do not.
bool is_root_tsconfig(std::string_view path) { return path == "tsconfig.json" || path.ends_with("/tsconfig.json"); }

// Fills what the record lacks from one configuration's result; patterns already held win.
void merge_settings(bindings::TsConfigPaths& into, bindings::TsConfigPaths loaded) {
  // The first configuration merged wins, so the order find_tsconfig gives decides the outcome.
  if (!into.base_url && loaded.base_url) into.base_url = std::move(loaded.base_url);
  if (!into.paths_base && loaded.paths_base) into.paths_base = std::move(loaded.paths_base);
  for (bindings::PathAlias& alias : loaded.paths) {
    // Searches the list as it grows, so a pattern repeated within one loaded record is also kept
    // only once, with its first targets.
    bool held = std::any_of(into.paths.begin(), into.paths.end(),
                            [&](const bindings::PathAlias& a) { return a.pattern == alias.pattern; });
    if (!held) into.paths.push_back(std::move(alias));
  }
  // One incomplete configuration marks the whole directory's record incomplete, and no later merge
  // can undo that.
  into.complete = into.complete && loaded.complete;
}

// One file's share of the index; its identifiers and definition names are
// made on the pool.
struct IndexedFile {
  std::string path;
  FileFragments fragments;
  types::IdentifierSet identifiers;  // lower-cased
  std::string language;              // its language name or ""
  std::vector<std::string> definitions;  // lower-cased symbols of its counted definitions, file order
};

// Groups by path in order of first appearance: paths a, b, a give files [a, b], with the third
// fragment filed under slot 0. Slots are indexes because the vector may reallocate as it grows,
// and their keys are views into the fragments' own ids.
std::vector<IndexedFile> files_in_run_order(const std::vector<Fragment>& fragments) {
  std::vector<IndexedFile> files;
  std::unordered_map<std::string_view, size_t> slots;
  for (size_t i = 0; i < fragments.size() && resource::check_every(i, kPathsPerCheck); ++i) {
    auto [slot, fresh] = slots.try_emplace(fragments[i].id.path_view(), files.size());
    if (fresh) files.push_back({std::string(fragments[i].id.path_view()), {}, {}, {}, {}});
    files[slot->second].fragments.push_back(&fragments[i]);
  }
  return files;
}

// Shared by fill_file and add_definitions, which must agree on it: the second pairs names with
// fragments purely by position.
bool is_counted_definition(const Fragment& fragment) {
  return fragment.symbol && counts_as_definition(fragment.kind);
}

// Name lookups ignore case: the index holds the identifiers and definition
// names lower-cased.
void fill_file(IndexedFile& file) {
  std::vector<const types::IdentifierSet*> sets;
  sets.reserve(file.fragments.size());
  for (const Fragment* fragment : file.fragments) {
    sets.push_back(&fragment->identifiers);
    if (is_counted_definition(*fragment)) file.definitions.push_back(util::unicode_lower(*fragment->symbol));
  }
  file.identifiers = identifiers::lowered_union(sets);
  // The language only serves the definition counts, so a file without counted definitions skips
  // the lookup.
  if (!file.definitions.empty()) file.language = language_of(file.path);
}

// The file's definitions into the counts by (language, name) and the (symbol, path) pairs.
void add_definitions(AnalysisContext& context, IndexedFile& file) {
  // Steps through the lower-cased names in line with the counted fragments. If the first and third
  // fragments count, they take names 0 and 1.
  size_t next = 0;
  for (const Fragment* fragment : file.fragments) {
    if (!is_counted_definition(*fragment)) continue;
    // Moves the name out, so this may run only once per file.
    ++context.definition_counts[{file.language, std::move(file.definitions[next++])}];
    // Keeps the symbol's own case, unlike the counts: `Parse` in a.go is counted under "parse" but
    // paired as ("Parse", "a.go"). Two definitions of it there raise the count to 2 yet leave one
    // pair.
    context.definition_paths.emplace(*fragment->symbol, file.path);
  }
}

}  // namespace

bool is_test_below(const std::string& root, std::string_view path) {
  return graph::is_test_path(bindings::relative_path(root, path));
}

types::FragmentIdMap<const Fragment*> fragment_map(const std::vector<Fragment>& fragments) {
  types::FragmentIdMap<const Fragment*> map;
  map.reserve(fragments.size());
  for (size_t i = 0; i < fragments.size() && resource::check_every(i, kPathsPerCheck); ++i) {
    const Fragment& fragment = fragments[i];
    auto [slot, inserted] = map.try_emplace(fragment.id, &fragment);
    // Replaces only a signature by a non-signature; in the other combinations the earlier fragment
    // stays, so the result follows run order.
    if (!inserted && is_signature_kind(slot->second->kind) && !is_signature_kind(fragment.kind))
      slot->second = &fragment;
  }
  return map;
}

std::unordered_set<std::string> changed_path_set(const pipeline::ScoredState& state) {
  std::unordered_set<std::string> paths;
  for (const std::string& path : state.changed_files)
    if (util::is_valid_utf8(path)) paths.insert(path);
  return paths;
}

std::unordered_map<std::string, std::vector<LineSpan>> line_spans(const std::vector<change_class::ChangeRun>& hunks) {
  std::unordered_map<std::string, std::vector<LineSpan>> spans;
  for (const change_class::ChangeRun& hunk : hunks) {
    LineSpan span = hunk.added_count > 0 ? LineSpan{hunk.new_start, hunk.new_start + hunk.added_count - 1}
                                         : LineSpan{hunk.new_start + 1, hunk.new_start};
    spans[hunk.path].push_back(span);
  }
  return spans;
}

// Groups on the calling thread, does the costly lower-casing on the pool, then merges on the
// calling thread again. A pool task writes only to its own slot in `files`, so the shared maps
// need no lock.
void index_files(AnalysisContext& context, const std::vector<Fragment>& fragments) {
  std::vector<IndexedFile> files = files_in_run_order(fragments);
  // The pool's threads poll the caller's budget: they have none of their own.
  const resource::BudgetHandle budget = resource::current_budget();
  // Isolation keeps this thread, while it waits for the loop, from picking up unrelated outer
  // tasks in the middle of the index.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
      // A file the stopped run did not reach is left out whole.
      if (!budget || budget->check())
        fill_file(files[i]);
      else
        files[i].fragments.clear();
    });
  });
  // An upper bound for both tables, since repeated names share an entry; reserving it avoids
  // rehashing during the merge.
  size_t definitions = 0;
  for (const IndexedFile& file : files) definitions += file.definitions.size();
  context.definition_counts.reserve(definitions);
  context.definition_paths.reserve(definitions);
  // Paths enter the maps in run order, as one pass over the fragments would
  // put them; each path comes once, so its tables move in whole.
  for (size_t i = 0; i < files.size() && resource::check_every(i, kFilesPerCheck); ++i) {
    // Has to come before the next line, which moves away the fragments this call walks.
    add_definitions(context, files[i]);
    context.file_fragments[files[i].path] = std::move(files[i].fragments);
    context.file_identifiers[files[i].path] = std::move(files[i].identifiers);
  }
}

std::optional<CommitRange> commit_range(const std::optional<std::string>& range_text, uint64_t commit_count) {
  if (!range_text || *range_text == "HEAD" || commit_count < 2) return std::nullopt;
  auto sides = git::split_range(*range_text);
  // No separator means a single revision, so "v1" is counted from v1 up to HEAD.
  if (!sides) return CommitRange{*range_text, "HEAD"};
  // The splitter fills an empty head with "HEAD"; "A.." names no head here.
  if (util::trim_white(*range_text).ends_with("..")) return std::nullopt;
  return CommitRange{std::move(sides->first), std::move(sides->second)};
}

// Unlike commit_range, still gives a base for an open range: "A.." has no commit range but
// compares against A.
std::string base_revision(const std::optional<std::string>& range_text) {
  if (!range_text) return "HEAD";
  if (auto sides = git::split_range(*range_text)) return std::move(sides->first);
  return *range_text;
}

std::unordered_map<std::string, std::string> test_links(const pipeline::ScoredState& state) {
  std::unordered_map<std::string, std::string> links;
  const graph::ProjectGraph& graph = state.score.graph;
  // Edges hold indexes into this node list, so without it no edge can be turned into paths.
  if (!graph.nodes) return links;
  for (const graph::CategoryTriple& edge : graph.category_index) {
    if (edge.category != graph::EdgeCategory::TestEdge) continue;
    if (!state.budget->poll()) break;
    std::string_view source = (*graph.nodes)[edge.source].path_view();
    std::string_view target = (*graph.nodes)[edge.target].path_view();
    bool source_test = is_test_below(state.root, source);
    // A link needs exactly one test end; an edge between two tests, or between two non-test files,
    // says nothing about which test covers what.
    if (source_test == is_test_below(state.root, target)) continue;
    // Either end may be the test. An edge from tests/a_test.py to src/a.py and its reverse both
    // give src/a.py -> tests/a_test.py.
    auto [tested, test] = source_test ? std::pair{target, source} : std::pair{source, target};
    // Keeps the test found first, so the order of category_index picks the winner when a file has
    // several.
    links.try_emplace(std::string(tested), std::string(test));
  }
  return links;
}

std::vector<const Fragment*> test_fragments(const std::string& root, const std::vector<Fragment>& fragments) {
  std::vector<const Fragment*> tests;
  // A file's fragments lie in a row: its path is tested once for them.
  std::string_view last_path;
  bool last_is_test = false;
  for (size_t i = 0; i < fragments.size() && resource::check_every(i, kFragmentsPerCheck); ++i) {
    const std::string_view path = fragments[i].id.path_view();
    // The index test makes sure the first path is examined even if it equals the empty starting
    // value of last_path.
    if (i == 0 || path != last_path) {
      last_path = path;
      last_is_test = is_test_below(root, path);
    }
    if (last_is_test) tests.push_back(&fragments[i]);
  }
  return tests;
}

void record_git_failure(resource::RunBudget& budget, const git::GitError& error) {
  bool stopped_run = error.kind() == git::GitError::Kind::Cancelled || error.kind() == git::GitError::Kind::Timeout;
  // Poll first: when it reports the run stopped, it has recorded the reason itself. A git call
  // that timed out while the run may still go on falls through and counts as a failed read.
  if (stopped_run && !budget.poll()) return;
  budget.record_limit(resource::LimitReason::ReadFailed);
}

Result<std::vector<std::string>, git::GitError> tracked_files(const source::ReaderHandle& reader,
                                                             const std::string& root) {
  // Lists tracked (-c) and untracked (-o) files minus the ignored ones; -z ends names with NUL, so
  // unusual characters arrive unquoted.
  if (!reader) return git::run_nul_list(root, {"ls-files", "-co", "--exclude-standard", "-z"});
  auto listed = git::revision_listing(reader.get());
  if (!listed.ok()) return make_err(std::move(listed).error());
  std::vector<std::string> paths;
  // Gives the reference below a living object to bind to when the listing is null, which then
  // counts as success with no paths.
  const std::vector<git::LsTreeEntry> none;
  const std::vector<git::LsTreeEntry>& entries = listed.value() ? *listed.value() : none;
  for (size_t i = 0; i < entries.size() && resource::check_every(i, kPathsPerCheck); ++i)
    if (auto relative = git::relative_under(entries[i].path, root)) paths.push_back(pathutil::to_forward_slashes(*relative));
  return paths;
}

std::set<std::string> known_files(const pipeline::ScoredState& state) {
  std::set<std::string> known;
  auto tracked = tracked_files(state.budget->blob_reader(), state.root);
  if (tracked.ok()) {
    for (size_t i = 0; i < tracked->size() && resource::check_every(i, kPathsPerCheck); ++i) known.insert((*tracked)[i]);
  } else {
    record_git_failure(*state.budget, tracked.error());
  }
  // A file's fragments mostly lie in a row: a path is made relative once per row.
  std::string_view last_path;
  for (size_t i = 0; i < state.fragments.size() && resource::check_every(i, kFragmentsPerCheck); ++i) {
    const std::string_view path = state.fragments[i].id.path_view();
    // Only saves work: a path that returns later in another row is absorbed by the set.
    if (i > 0 && path == last_path) continue;
    last_path = path;
    known.insert(bindings::relative_path(state.root, path));
  }
  return known;
}

std::set<std::string> package_roots(const std::set<std::string>& known) {
  std::set<std::string> roots;
  for (const std::string& path : known) {
    std::string_view name = last_component(path);
    if (std::find(kManifestNames.begin(), kManifestNames.end(), name) != kManifestNames.end())
      roots.emplace(parent_text(path));
  }
  return roots;
}

// Takes the set by value so the caller can move it in. A renamed file adds only its old path.
std::set<std::string> path_universe(std::set<std::string> known, const pipeline::ScoredState& state) {
  std::set<std::string> universe = std::move(known);
  universe.insert(state.deleted_files.begin(), state.deleted_files.end());
  for (const auto& [old_path, new_path] : state.renamed_files) universe.insert(old_path);
  return universe;
}

// From a/tsconfig.build.json, a/tsconfig.json and jsconfig.json, the second comes first and the
// other two keep their order.
std::vector<std::string> find_tsconfig(const std::set<std::string>& universe) {
  std::vector<std::string> configs;
  for (const std::string& path : universe)
    if (is_tsconfig_name(last_component(path))) configs.push_back(path);
  // The set iterates bytewise already; the partition keeps that order in each group.
  std::stable_partition(configs.begin(), configs.end(), [](const std::string& p) { return is_root_tsconfig(p); });
  return configs;
}

std::map<std::string, bindings::TsConfigPaths> module_aliases(const source::ReaderHandle& reader,
                                                              const std::string& root,
                                                              const std::set<std::string>& universe) {
  std::map<std::string, bindings::TsConfigPaths> aliases;
  for (const std::string& config : find_tsconfig(universe)) {
    // Checks before every configuration instead of at intervals, as loading one may mean reading
    // files.
    if (!resource::check_every(0, 1)) break;
    bindings::TsConfigPaths loaded = bindings::load_tsconfig_paths(reader, root, universe, config, 0);
    // Configurations in one directory share a record: app/tsconfig.json is merged first, and
    // app/tsconfig.build.json can then only fill in what it left open.
    merge_settings(aliases[std::string(parent_text(config))], std::move(loaded));
  }
  return aliases;
}

BindingResolvers binding_resolvers(const std::string& root, const source::ReaderHandle& reader,
                                   std::set<std::string> universe,
                                   std::map<std::string, bindings::TsConfigPaths> aliases) {
  BindingResolvers resolvers;
  resolvers.kotlin = std::make_unique<kotlin_bindings::KotlinResolver>(root, reader);
  resolvers.go = std::make_unique<go_bindings::GoResolver>(root, reader);
  resolvers.imports = std::make_unique<bindings::BindingContext>();
  resolvers.imports->root = root;
  resolvers.imports->reader = reader;
  resolvers.imports->known_paths = std::move(universe);
  resolvers.imports->tsconfigs = std::move(aliases);
  return resolvers;
}

// Dereferences the run and the resolvers, so build_repository_context must have run on this
// context first.
bindings::BindContext bind_context(AnalysisContext& context) {
  return bindings::BindContext{*context.resolvers.kotlin, *context.resolvers.go, context.state->root,
                               context.file_fragments, *context.resolvers.imports};
}

void build_repository_context(AnalysisContext& context) {
  const pipeline::ScoredState& state = *context.state;
  source::ReaderHandle reader = state.budget->blob_reader();
  std::set<std::string> known = known_files(state);
  // Read before `known` is moved into the universe, and from `known` alone, so the run's deleted
  // and renamed-from paths add no package root here.
  context.package_roots = package_roots(known);
  std::set<std::string> universe = path_universe(std::move(known), state);
  // The aliases need the full universe, so they are loaded before the last line gives it away to
  // the resolvers.
  std::map<std::string, bindings::TsConfigPaths> aliases = module_aliases(reader, state.root, universe);
  context.resolvers = binding_resolvers(state.root, reader, std::move(universe), std::move(aliases));
}

}  // namespace tavolin::impact
