#include "edges/semantic/rust_lang.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "edges/base.hpp"
#include "edges/import_facts.hpp"
#include "edges/ordered_linking.hpp"
#include "edges/semantic/name_links.hpp"
#include "edges/semantic/candidate_filters.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "languages/extensions.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::rust_lang {

constinit const util::Lazy<util::Regex> MOD_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(?:pub\s+)?mod\s+(\w+)\s*[;{])"); });
constinit const util::Lazy<util::Regex> USE_PATTERN(
    [] { return util::Regex(R"((?m)^\s*use\s+([\w:]+(?:::\{[^}]+\})?))"); });
constinit const util::Lazy<util::Regex> PUB_USE_PATTERN([] { return util::Regex(R"((?m)^\s*pub\s+use\s+([\w:]+))"); });
constinit const util::Lazy<util::Regex> TYPE_DEF_PATTERN([] {
  return util::Regex(R"((?m)^\s*(?:pub(?:\([^)]*\))?\s+)?(?:struct|enum|trait|type|union)\s+([A-Z]\w*))");
});
constinit const util::Lazy<util::Regex> FN_DEF_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(?:pub(?:\([^)]*\))?\s+)?(?:async\s+)?fn\s+([a-z_]\w*))"); });
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([a-z_]\w+)\s*[(<])"); });
constinit const util::Lazy<util::Regex> PATH_PATTERN([] { return util::Regex(R"(\b\w+(?:::\w+)+)"); });
constinit const util::Lazy<util::Regex> IMPL_FOR_PATTERN(
    [] { return util::Regex(R"((?m)^\s*impl(?:<[^>]*>)?\s+(\w+)\s+for\s+(\w+))"); });

namespace {

constexpr std::string_view kKeywordText =
    "if else for while loop match return break continue let mut ref fn pub mod use struct enum trait impl type "
    "where as in self super crate extern async await move unsafe const static dyn box true false Some None Ok Err "
    "vec println eprintln format write writeln panic assert assert_eq assert_ne debug_assert todo unimplemented "
    "unreachable cfg derive allow deny warn";

}  // namespace

constinit const util::Lazy<std::unordered_set<std::string_view>> RUST_KEYWORDS([] {
  std::unordered_set<std::string_view> words;
  std::string_view rest = kKeywordText;
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    words.insert(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return words;
});

namespace {

// Names defined or used in more files than this are too common to resolve.
constexpr size_t kMaxNamingFiles = 8;
constexpr uint64_t kPollPeriod = 256;
// Candidates read and scanned between the quiet polls of the discover step.
constexpr uint64_t kCandidatesPerCheck = 16;

using Paths = std::unordered_set<std::string_view>;  // views of the fragments' paths
using Targets = std::vector<types::FragmentId>;
template <class Value>
using Table = std::unordered_map<std::string, Value>;
using ImplPairs = std::vector<std::pair<std::string, std::string>>;

struct Weights {
  double mod;
  double use;
  double type;
  double fn;
  double same_crate;
  double reverse_factor;  // rust_mod's, for every kind
};

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& mod = table.at("rust_mod");
  return {mod.forward,
          table.at("rust_use").forward,
          table.at("rust_type").forward,
          table.at("rust_fn").forward,
          table.at("rust_same_crate").forward,
          mod.reverse_factor};
}

// The pieces between "::", empty pieces included.
std::vector<std::string_view> segments_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    size_t at = text.find("::");
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 2);
  }
}

std::string_view last_segment(std::string_view text) {
  size_t at = text.rfind("::");
  return at == std::string_view::npos ? text : text.substr(at + 2);
}

std::string lower_stem(std::string_view path) {
  return util::unicode_lower(util::lossy_utf8(base::file_stem_of(path)));
}

std::unordered_set<std::string> captured_names(const util::Regex& pattern, std::string_view text) {
  std::unordered_set<std::string> names;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { names.insert(base::capture_text(m, text)); });
  return names;
}

template <class Value>
const Value* find_in(const Table<Value>& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

size_t file_count(const Table<Paths>& table, const std::string& key) {
  const Paths* paths = find_in(table, key);
  return paths == nullptr ? 0 : paths->size();
}

bool holds_other(const Table<Targets>& table, const std::string& key, const types::FragmentId& self) {
  const Targets* targets = find_in(table, key);
  return targets != nullptr && std::any_of(targets->begin(), targets->end(), [&](const auto& t) { return t != self; });
}

// One name's definitions, each list a part of its Targets in their order:
// those in a module, and those in a file. Walking every definition of a name
// for each path pair, its module looked up by path each time, was most of
// the builder's time on a tree where "new" is defined in thousands of files.
struct PairTargets {
  std::unordered_map<std::string_view, std::vector<const types::FragmentId*>> by_module;
  std::unordered_map<std::string_view, std::vector<const types::FragmentId*>> by_file;
};

// What one build knows about the Rust files before the reference pass.
struct RustIndex {
  Root root;
  base::RepresentativeMap representatives;
  Table<Paths> stem_files;
  Table<Targets> stem_targets;
  Table<Paths> module_files;
  Table<Targets> module_targets;
  Table<Paths> definition_files;
  Table<Targets> type_definitions;
  Table<Targets> function_definitions;
  std::unordered_map<types::FragmentId, ImplPairs, types::FragmentIdHash> impls;
  std::unordered_map<std::string_view, std::string> module_names;  // per path, worked out once
  Table<Targets> directory_representatives;  // directory key -> the representatives of its files
  // The function and the type definitions again, by the module and by the
  // file of each target (PairTargets): a path pair names the targets of one.
  Table<PairTargets> function_pair_targets;
  Table<PairTargets> type_pair_targets;

  bool is_representative(const types::Fragment& f) const {
    auto it = representatives.find(f.id.path_view());
    return it != representatives.end() && it->second == f.id;
  }
  const std::string& module_of(std::string_view path) {
    auto it = module_names.find(path);
    if (it == module_names.end()) it = module_names.emplace(path, module_name_of(path, root)).first;
    return it->second;
  }
  const std::string& known_module_of(std::string_view path) const { return module_names.at(path); }
};

// What the index and the re-exports take from one fragment's text, each
// name lower-cased and in the order the index files it (a set's captures in
// the set's order). Read on the pool, filed in fragment order.
struct ScannedNames {
  std::vector<std::string> types;
  std::vector<std::string> functions;
  std::vector<std::string> modules;
  ImplPairs impls;
  std::vector<std::string> pub_uses;
};

std::vector<std::string> lower_keys(const std::unordered_set<std::string>& names) {
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) keys.push_back(util::unicode_lower(name));
  return keys;
}

ScannedNames scan_names(std::string_view text) {
  ScannedNames names{lower_keys(captured_names(*TYPE_DEF_PATTERN, text)),
                     lower_keys(captured_names(*FN_DEF_PATTERN, text)), lower_keys(extract_mod_declarations(text)),
                     {}, extract_pub_uses(text)};
  base::CapturePairs impls = base::capture_pair(*IMPL_FOR_PATTERN, text);
  while (std::optional<std::pair<std::string, std::string>> pair = impls.next())
    names.impls.push_back(std::move(*pair));
  return names;
}

// Fragments per task of the scan.
constexpr size_t kScanGrain = 32;

// Every fragment's names, or a stopped run's part of them.
std::vector<ScannedNames> scan_fragments(std::span<const types::Fragment* const> rust, const base::StopCheck& stop) {
  std::vector<ScannedNames> names(rust.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rust.size(), kScanGrain), [&](const auto& range) {
      for (size_t i = range.begin(); i != range.end() && stop.keep_going(i); ++i)
        names[i] = scan_names(rust[i]->content_view());
    });
  });
  return names;
}

void index_definitions(RustIndex& index, const types::Fragment& f, const std::vector<std::string>& keys,
                       Table<Targets>& definitions) {
  for (const std::string& key : keys) {
    index.definition_files[key].insert(f.id.path_view());
    definitions[key].push_back(f.id);
  }
}

// The tables a file's path files it under, worked out at its first fragment:
// a file's fragments come one after another.
struct FileEntry {
  std::string_view path;
  std::string stem;
  const std::string* module = nullptr;
  const types::FragmentId* representative = nullptr;
};

void index_fragment(RustIndex& index, const types::Fragment& f, ScannedNames& names, FileEntry& file) {
  const std::string_view path = f.id.path_view();
  if (file.module == nullptr || path != file.path) {
    file.path = path;
    file.stem = lower_stem(path);
    index.stem_files[file.stem].insert(path);
    file.module = &index.module_of(path);
    index.module_files[*file.module].insert(path);
    const auto representative = index.representatives.find(path);
    file.representative = representative == index.representatives.end() ? nullptr : &representative->second;
  }
  if (file.representative != nullptr && *file.representative == f.id) {
    index.stem_targets[file.stem].push_back(f.id);
    index.module_targets[*file.module].push_back(f.id);
  }
  index_definitions(index, f, names.types, index.type_definitions);
  index_definitions(index, f, names.functions, index.function_definitions);
  // A mod x; line makes its fragment a target of module x, once per declaring file.
  for (const std::string& key : names.modules)
    if (index.module_files[key].insert(path).second) index.module_targets[key].push_back(f.id);
  if (!names.impls.empty()) index.impls[f.id] = std::move(names.impls);
}

Table<PairTargets> pair_targets(const RustIndex& index, const Table<Targets>& definitions) {
  Table<PairTargets> out;
  for (const auto& [name, targets] : definitions) {
    PairTargets& named = out[name];
    for (const types::FragmentId& target : targets) {
      named.by_module[index.known_module_of(target.path_view())].push_back(&target);
      named.by_file[target.path_view()].push_back(&target);
    }
  }
  return out;
}

// Whole, or cut short by a stopped run (the caller then links nothing).
RustIndex index_files(std::span<const types::Fragment* const> rust, std::vector<ScannedNames>& names, Root root,
                      const base::StopCheck& stop) {
  RustIndex index;
  index.root = root;
  index.representatives = base::largest_fragment_per_file_refs(rust);
  for (const auto& [path, representative] : index.representatives)
    if (std::optional<std::string> directory = pathutil::ancestor(path, 1))
      index.directory_representatives[*directory].push_back(representative);
  FileEntry file;
  for (size_t i = 0; i < rust.size() && stop.keep_going(i); ++i) index_fragment(index, *rust[i], names[i], file);
  if (!stop.keep_going(0)) return index;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { index.function_pair_targets = pair_targets(index, index.function_definitions); },
                         [&] { index.type_pair_targets = pair_targets(index, index.type_definitions); });
  });
  return index;
}

// A re-exported item name resolves like a file stem to the re-exporting
// fragment, unless the name already stands for a file.
void index_reexports(RustIndex& index, std::span<const types::Fragment* const> rust,
                     const std::vector<ScannedNames>& names) {
  std::vector<std::pair<std::string, types::FragmentId>> reexports;
  for (size_t i = 0; i < rust.size(); ++i) {
    for (const std::string& path : names[i].pub_uses) {
      std::string name = util::unicode_lower(last_segment(path));
      if (name.empty() || index.stem_targets.contains(name)) continue;
      if (holds_other(index.type_definitions, name, rust[i]->id) ||
          holds_other(index.function_definitions, name, rust[i]->id))
        reexports.emplace_back(std::move(name), rust[i]->id);
    }
  }
  for (auto& [name, id] : reexports) index.stem_targets[name].push_back(std::move(id));
}

// impl Trait for Type: the trait's definitions, however many files define it.
void link_impls(const RustIndex& index, const Weights& w, EdgeMap& map) {
  for (const auto& [source, pairs] : index.impls) {
    const Linker from{map, source, w.reverse_factor};
    for (const auto& [trait, type] : pairs)
      from.link_all(find_in(index.type_definitions, util::unicode_lower(trait)), w.type);
  }
}

// pub use a::Item: the re-exporting fragment to the item's definitions.
void link_reexports(const RustIndex& index, std::span<const types::Fragment* const> rust,
                    const std::vector<ScannedNames>& names, const Weights& w, EdgeMap& map) {
  for (size_t i = 0; i < rust.size(); ++i) {
    const Linker from{map, rust[i]->id, w.reverse_factor};
    for (const std::string& path : names[i].pub_uses) {
      std::string name = util::unicode_lower(last_segment(path));
      from.link_all(find_in(index.type_definitions, name), w.use);
      from.link_all(find_in(index.function_definitions, name), w.use);
    }
  }
}

// The names a fragment calls, split into plain calls and method calls.
struct Calls {
  std::unordered_set<std::string> plain;
  std::unordered_set<std::string> methods;
};

Calls calls_of(std::string_view text) {
  Calls calls;
  const auto& keywords = *RUST_KEYWORDS;
  CALL_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    const std::string_view name = *m.group(text, 1);
    const size_t pos = m.groups[1]->first;
    if (keywords.contains(name)) return;
    if (pos >= 2 && text.substr(pos - 2, 2) == "::") return;  // a path call, handled as a path pair
    if (util::trim_white_end(text.substr(0, pos)).ends_with("fn")) return;  // a definition's name
    (pos >= 1 && text[pos - 1] == '.' ? calls.methods : calls.plain).insert(std::string(name));
  });
  return calls;
}

std::unordered_set<std::string> type_references(std::string_view text) {
  std::unordered_set<std::string> names;
  const auto& keywords = *RUST_KEYWORDS;
  TYPE_NAME_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    const std::string_view name = *m.group(text, 1);
    if (!keywords.contains(name)) names.insert(std::string(name));
  });
  return names;
}

std::set<std::pair<std::string, std::string>> path_pairs(std::string_view text) {
  std::set<std::pair<std::string, std::string>> pairs;
  PATH_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::vector<std::string_view> segments = segments_of(m.text(text));
    for (size_t i = 0; i + 1 < segments.size(); ++i) pairs.emplace(segments[i], segments[i + 1]);
  });
  return pairs;
}

void link_use_paths(const RustIndex& index, const Linker& from, std::string_view text, const Weights& w) {
  for (const std::string& use : extract_use_paths(text)) {
    for (std::string_view segment : segments_of(use)) {
      std::string key = util::unicode_lower(segment);
      if (file_count(index.module_files, key) <= kMaxNamingFiles)
        from.link_all(find_in(index.module_targets, key), w.use);
      if (file_count(index.stem_files, key) <= kMaxNamingFiles) from.link_all(find_in(index.stem_targets, key), w.use);
    }
  }
}

void link_mod_declarations(const RustIndex& index, const Linker& from, std::string_view text, const Weights& w) {
  for (const std::string& declared : extract_mod_declarations(text))
    from.link_all(find_in(index.stem_targets, util::unicode_lower(declared)), w.mod);
}

void link_definitions(const RustIndex& index, const Linker& from, const std::unordered_set<std::string>& names,
                      const Table<Targets>& definitions, double weight) {
  for (const std::string& name : names) {
    std::string key = util::unicode_lower(name);
    if (file_count(index.definition_files, key) <= kMaxNamingFiles) from.link_all(find_in(definitions, key), weight);
  }
}

// Methods resolve only inside the caller's own file.
void link_methods(const RustIndex& index, const Linker& from, const std::unordered_set<std::string>& names,
                  double weight) {
  for (const std::string& name : names) {
    const Targets* targets = find_in(index.function_definitions, util::unicode_lower(name));
    if (targets == nullptr) continue;
    for (const types::FragmentId& target : *targets)
      if (target.path_view() == from.source.path_view()) from.link(target, weight);
  }
}

// a::b: a definition of b in module a (self and super: the own file), else
// module a itself. A target in the own file is in the own module, so "in
// module a" alone keeps the rule's "or a is the own module and the target
// in the own file".
void link_path_pairs(const RustIndex& index, const Linker& from, std::string_view text, const Weights& w) {
  const std::string_view own_path = from.source.path_view();
  for (const auto& [qualifier, name] : path_pairs(text)) {
    const std::string la = util::unicode_lower(qualifier);
    const std::string lb = util::unicode_lower(name);
    const bool relative = la == "self" || la == "super";
    bool linked = false;
    for (const Table<PairTargets>* definitions : {&index.function_pair_targets, &index.type_pair_targets}) {
      const PairTargets* named = find_in(*definitions, lb);
      if (named == nullptr) continue;
      const auto& lists = relative ? named->by_file : named->by_module;
      const auto targets = lists.find(relative ? own_path : std::string_view(la));
      if (targets == lists.end()) continue;
      for (const types::FragmentId* target : targets->second) linked |= from.link(*target, w.use);
    }
    if (!linked) from.link_all(find_in(index.module_targets, la), w.use);
  }
}

// A crate root or mod.rs to every other file directly in its directory.
void link_same_crate(const RustIndex& index, const types::Fragment& f, const Linker& from, const Weights& w) {
  const std::string stem = lower_stem(f.id.path_view());
  if ((stem != "lib" && stem != "mod") || !index.is_representative(f)) return;
  if (std::optional<std::string> directory = pathutil::ancestor(f.id.path_view(), 1))
    from.link_all(find_in(index.directory_representatives, *directory), w.same_crate);
}

void link_references(const RustIndex& index, const types::Fragment& f, const Weights& w, EdgeMap& map) {
  const Linker from{map, f.id, w.reverse_factor};
  const std::string_view text = f.content_view();
  link_use_paths(index, from, text, w);
  link_mod_declarations(index, from, text, w);
  link_definitions(index, from, type_references(text), index.type_definitions, w.type);
  const Calls calls = calls_of(text);
  link_definitions(index, from, calls.plain, index.function_definitions, w.fn);
  link_methods(index, from, calls.methods, w.fn);
  link_path_pairs(index, from, text, w);
  link_same_crate(index, f, from, w);
}

// --- discovery ---------------------------------------------------------------

struct RustCandidate {
  CandidateEntry entry;
  std::string key;
  std::string module;
};

// What discovery knows of the Rust candidates, read once before any hop.
struct RustDiscoveryIndex {
  std::vector<RustCandidate> candidates;
  Table<std::vector<size_t>> by_module;  // module name -> candidate numbers
  std::unordered_map<std::string, std::unordered_set<std::string>> use_paths_by_file;
  std::unordered_map<std::string, std::unordered_set<std::string>> mod_declarations_by_file;
};

// A file's use paths (after "u") and module declarations (after "m"),
// sorted, kept by blob id.
constexpr FactsKind kModuleFacts{"rust module facts", 1};

FileFacts module_facts(std::string_view text) {
  FileFacts facts;
  for (const std::string& use : extract_use_paths(text)) facts.push_back("u" + use);
  for (const std::string& declared : extract_mod_declarations(text)) facts.push_back("m" + declared);
  std::ranges::sort(facts);
  return facts;
}

// The candidates' facts are asked for at once, then read over the pool: read
// one by one, the texts of thousands of candidates held up the discover
// step. A stopped run's index is empty; the ensemble drops its answers.
RustDiscoveryIndex index_candidates(std::span<const CandidateEntry> candidates, Root root, ContentCache& cache) {
  RustDiscoveryIndex index;
  CandidateFilter filter = candidate_files(candidates);
  const base::StopCheck stop;
  std::vector<RustCandidate> rust;
  for (uint64_t read = 0; stop.keep_going(read, kCandidatesPerCheck); ++read) {
    std::optional<CandidateEntry> entry = filter.next();
    if (!entry) break;
    rust.push_back({*entry, pathutil::comparison_key(entry->path), module_name_of(entry->path, root)});
  }
  std::vector<std::string> paths;
  paths.reserve(rust.size());
  for (const RustCandidate& candidate : rust) paths.push_back(candidate.entry.path);
  std::vector<std::optional<FileFacts>> facts = file_facts(kModuleFacts, paths, root, cache, module_facts);
  if (!stop.keep_going(0)) return index;
  for (size_t i = 0; i < rust.size(); ++i) {
    RustCandidate& candidate = rust[i];
    index.by_module[candidate.module].push_back(index.candidates.size());
    if (facts[i]) {
      std::unordered_set<std::string>& uses = index.use_paths_by_file[candidate.key];
      std::unordered_set<std::string>& declared = index.mod_declarations_by_file[candidate.key];
      uses.clear(), declared.clear();
      for (const std::string& fact : *facts[i]) (fact.front() == 'u' ? uses : declared).insert(fact.substr(1));
    }
    index.candidates.push_back(std::move(candidate));
  }
  return index;
}

// One hop's frontier: its files' path keys and their module names.
struct Frontier {
  std::vector<std::string> keys;
  std::unordered_set<std::string> modules;
};

std::unordered_set<std::string> referenced_names(const RustDiscoveryIndex& index, const Frontier& frontier) {
  std::unordered_set<std::string> names;
  for (const std::string& key : frontier.keys) {
    if (const auto* uses = find_in(index.use_paths_by_file, key))
      for (const std::string& use : *uses)
        for (std::string_view segment : segments_of(use)) names.insert(util::unicode_lower(segment));
    if (const auto* declared = find_in(index.mod_declarations_by_file, key))
      for (const std::string& name : *declared) names.insert(util::unicode_lower(name));
  }
  return names;
}

// A candidate that declares a frontier module (as written) or uses one.
bool refers_to(const RustDiscoveryIndex& index, const RustCandidate& c,
               const std::unordered_set<std::string>& modules) {
  if (const auto* declared = find_in(index.mod_declarations_by_file, c.key))
    for (const std::string& name : *declared)
      if (modules.contains(name)) return true;
  if (const auto* uses = find_in(index.use_paths_by_file, c.key))
    for (const std::string& use : *uses)
      for (std::string_view segment : segments_of(use))
        if (modules.contains(util::unicode_lower(segment))) return true;
  return false;
}

// The candidates one hop away from the frontier, known files excluded.
std::vector<size_t> hop(const RustDiscoveryIndex& index, const Frontier& frontier,
                        const std::unordered_set<std::string>& known) {
  std::vector<size_t> chosen;
  std::unordered_set<std::string> chosen_keys;
  auto choose = [&](size_t i) {
    const RustCandidate& c = index.candidates[i];
    if (!known.contains(c.key) && chosen_keys.insert(c.key).second) chosen.push_back(i);
  };
  for (const std::string& name : referenced_names(index, frontier))
    if (const auto* numbers = find_in(index.by_module, name))
      for (size_t i : *numbers) choose(i);
  for (size_t i = 0; i < index.candidates.size(); ++i) {
    const RustCandidate& c = index.candidates[i];
    if (known.contains(c.key) || chosen_keys.contains(c.key)) continue;
    if (refers_to(index, c, frontier.modules)) choose(i);
  }
  return chosen;
}

}  // namespace

std::vector<std::string> collect_capture_texts(const util::Regex& pattern, std::string_view text) {
  std::vector<std::string> texts;
  texts.reserve(4);
  bool complete = true;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    if (!complete) return;
    std::optional<std::string_view> group = m.group(text, 1);
    if (group) texts.emplace_back(*group);
    else complete = false;
  });
  return texts;
}

std::unordered_set<std::string> extract_mod_declarations(std::string_view text) {
  return captured_names(*MOD_PATTERN, text);
}

std::unordered_set<std::string> extract_use_paths(std::string_view text) { return captured_names(*USE_PATTERN, text); }

std::vector<std::string> extract_pub_uses(std::string_view text) {
  return collect_capture_texts(*PUB_USE_PATTERN, text);
}

std::string module_name_of(std::string_view path, Root root) {
  std::string stem = lower_stem(path);
  if (stem != "mod" && stem != "lib") return stem;
  const std::string below = base::path_below_root(path, root);
  std::vector<pathutil::Component> parts = pathutil::components(below);
  if (parts.size() < 2 || parts[parts.size() - 2].kind != pathutil::ComponentKind::Normal) return stem;
  return util::unicode_lower(util::lossy_utf8(parts[parts.size() - 2].text));
}

EdgeMap RustEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const std::vector<const types::Fragment*> rust = base::fragments_of(
      fragments, [](std::string_view path) { return languages::RUST_EXTENSIONS->contains(base::extension_of(path)); });
  EdgeMap map;
  if (rust.empty()) return map;
  const Weights weights = read_weights();

  // The tables are whole or the run has stopped: no link stands on half of them.
  const base::StopCheck stop;
  std::vector<ScannedNames> names = scan_fragments(rust, stop);
  if (!stop.keep_going(0)) return map;
  RustIndex index = index_files(rust, names, root, stop);
  if (!stop.keep_going(0)) return map;
  index_reexports(index, rust, names);

  link_impls(index, weights, map);
  link_reexports(index, rust, names, weights, map);
  // The reference pass over the pool, its polls and its map those of a loop
  // over the fragments in order (RustEdges.TheMapIsTheSameOnAnyNumberOfThreads).
  base::ContributionPoll poll(kPollPeriod);
  if (!poll.keep_going(0, map)) return map;
  const RustIndex& tables = index;
  link_in_order(
      rust.size(), kPollPeriod, poll,
      [&](size_t begin, size_t end, EdgeMap& into) {
        for (size_t i = begin; i < end; ++i) link_references(tables, *rust[i], weights, into);
      },
      map);
  return map;
}

std::vector<CandidateEntry> RustEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache) const {
  Frontier frontier;
  for (const CandidateEntry& entry : changed) {
    if (!languages::RUST_EXTENSIONS->contains(base::extension_of(entry.path))) continue;
    frontier.keys.push_back(pathutil::comparison_key(entry.path));
    frontier.modules.insert(module_name_of(entry.path, root));
  }
  if (frontier.keys.empty()) return {};
  const RustDiscoveryIndex index = index_candidates(candidates, root, cache);

  std::unordered_set<std::string> known = path_keys(changed);
  std::vector<CandidateEntry> selected;
  for (int hops = 0; hops < 2; ++hops) {
    std::vector<size_t> chosen = hop(index, frontier, known);
    if (chosen.empty()) break;
    Frontier next;
    for (size_t i : chosen) {
      const RustCandidate& c = index.candidates[i];
      known.insert(c.key);
      selected.push_back(c.entry);
      next.keys.push_back(c.key);
      next.modules.insert(c.module);
    }
    frontier = std::move(next);
  }
  std::stable_sort(selected.begin(), selected.end(), [](const CandidateEntry& a, const CandidateEntry& b) {
    return pathutil::component_order_less(a.path, b.path);
  });
  return selected;
}

}  // namespace tavolin::edges::semantic::rust_lang
