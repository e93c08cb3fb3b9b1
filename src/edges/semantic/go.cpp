#include "edges/semantic/go.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "edges/ordered_linking.hpp"
#include "edges/semantic/name_links.hpp"
#include "edges/semantic/candidate_filters.hpp"
#include "graph/edge_weights.hpp"
#include "graph/pathutil.hpp"
#include "graph/paths.hpp"
#include "languages/extensions.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::go {

constinit const util::Lazy<util::Regex> IMPORT_LINE_PATTERN(
    [] { return util::Regex(R"re(^\s*(?:\w+\s+|\.\s+|_\s+)?"([^"]+)")re"); });
constinit const util::Lazy<util::Regex> PACKAGE_PATTERN([] { return util::Regex(R"((?m)^\s*package\s+(\w+))"); });
constinit const util::Lazy<util::Regex> TYPE_DEF_PATTERN([] { return util::Regex(R"((?m)^\s*type\s+([A-Z]\w*))"); });
constinit const util::Lazy<util::Regex> FUNC_DEF_PATTERN(
    [] { return util::Regex(R"((?m)^\s*func\s+(?:\([^)]*\)\s+)?([A-Z]\w*)\s*\()"); });
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\s*\()"); });
constinit const util::Lazy<util::Regex> EXPORTED_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });
constinit const util::Lazy<util::Regex> QUALIFIED_PATTERN([] { return util::Regex(R"(\b([a-z]\w+)\.([A-Z]\w*))"); });
constinit const util::Lazy<util::Regex> INIT_FUNC_PATTERN([] { return util::Regex(R"((?m)^\s*func\s+init\s*\()"); });

namespace {

// A package clause on a file's same-package links when the file declares an
// initialiser: init code usually wires the whole package together.
constexpr double kInitSamePackageWeight = 0.15;
// Names declared in more files than this are too ambiguous to resolve.
constexpr size_t kMaxDeclaringFiles = 8;
// Names used from more files than this link only within reach of the user.
constexpr size_t kMaxOpenUsers = 64;
constexpr uint64_t kPollPeriod = 256;

constexpr std::string_view kImportKeyword = "import";

using Paths = std::unordered_set<std::string_view>;  // views of the fragments' paths
using Targets = std::vector<types::FragmentId>;
template <class Value>
using Table = std::unordered_map<std::string, Value>;

struct Weights {
  double import;
  double type;
  double func;
  double same_package;
  double reverse_factor;  // go_import's, for every kind
};

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& import = table.at("go_import");
  return {import.forward, table.at("go_type").forward, table.at("go_func").forward,
          table.at("go_same_package").forward, import.reverse_factor};
}

// Everything one build knows about the Go files before it links.
struct GoIndex {
  base::RepresentativeMap representatives;
  Table<Paths> package_files;
  Table<Targets> package_fragments;
  Table<Targets> directory_fragments;
  Table<std::vector<std::string>> directory_index;
  Table<Paths> name_files;
  Table<Targets> type_definitions;
  Table<Targets> function_definitions;
  Paths init_files;
  std::unordered_map<std::string_view, std::string> file_packages;
  std::unordered_map<std::string_view, std::unordered_set<std::string>> file_imports;
  std::unordered_map<std::string_view, std::unordered_set<std::string>> file_import_names;
  Table<Paths> users;  // declared name -> the files that use it, at most one past the open limit

  bool is_representative(const types::Fragment& f) const {
    auto it = representatives.find(f.id.path_view());
    return it != representatives.end() && it->second == f.id;
  }
};

template <class Value>
const Value* find_in(const Table<Value>& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

size_t file_count(const Table<Paths>& table, const std::string& key) {
  const Paths* paths = find_in(table, key);
  return paths == nullptr ? 0 : paths->size();
}

std::string_view after_last_slash(std::string_view text) {
  size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::unordered_set<std::string> captured_names(const util::Regex& pattern, std::string_view text) {
  std::unordered_set<std::string> names;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { names.insert(base::capture_text(m, text)); });
  return names;
}

// The text before a match's name, trailing white space removed.
std::string_view text_before(std::string_view text, const util::RegexMatch& m) {
  return util::trim_white_end(text.substr(0, m.groups[1]->first));
}

// The root-relative directory of a file with "/" separators ("" directly
// under the root), or nothing for a path outside the root.
std::optional<std::string> directory_below_root(std::string_view path, std::string_view root) {
  std::optional<std::string> relative = graph::relative_below(path, root);
  if (!relative || relative->empty()) return std::nullopt;
  size_t slash = relative->rfind('/');
  return slash == std::string::npos ? std::string() : relative->substr(0, slash);
}

// What the index reads of one fragment's text: read over the pool, then filed
// on one thread in fragment order, so every table is filled as one pass
// over the fragments would fill it.
struct FragmentFacts {
  std::optional<std::string> package;  // as written
  std::unordered_set<std::string> type_names;
  std::unordered_set<std::string> function_names;
  std::unordered_set<std::string> imports;
  bool declares_init = false;
};

FragmentFacts fragment_facts(const types::Fragment& f) {
  const std::string_view text = f.content_view();
  return {extract_package(text), captured_names(*TYPE_DEF_PATTERN, text), captured_names(*FUNC_DEF_PATTERN, text),
          extract_imports(text), INIT_FUNC_PATTERN->matches_anywhere(text)};
}

// Whole, or cut short by a stopped run.
std::vector<FragmentFacts> facts_of_fragments(std::span<const types::Fragment* const> go, const base::StopCheck& stop) {
  std::vector<FragmentFacts> facts(go.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, go.size(), [&](size_t i) {
      if (stop.keep_going(i)) facts[i] = fragment_facts(*go[i]);
    });
  });
  return facts;
}

void index_declarations(GoIndex& index, const types::Fragment& f, const FragmentFacts& facts, Root root) {
  const std::string_view path = f.id.path_view();
  const bool representative = index.is_representative(f);
  if (const std::optional<std::string>& package = facts.package) {
    std::string name = util::unicode_lower(*package);
    index.package_files[name].insert(path);
    if (representative) index.package_fragments[name].push_back(f.id);
  }
  if (root && representative) {
    if (std::optional<std::string> directory = directory_below_root(path, *root))
      index.directory_fragments[*directory].push_back(f.id);
  }
  for (const std::string& name : facts.type_names) {
    std::string key = util::unicode_lower(name);
    index.name_files[key].insert(path);
    index.type_definitions[key].push_back(f.id);
  }
  for (const std::string& name : facts.function_names) {
    std::string key = util::unicode_lower(name);
    index.name_files[key].insert(path);
    index.function_definitions[key].push_back(f.id);
  }
}

void index_files(GoIndex& index, std::span<const types::Fragment* const> go, std::vector<FragmentFacts>& facts,
                 const base::StopCheck& stop) {
  for (size_t i = 0; i < go.size(); ++i) {
    if (!stop.keep_going(i)) return;
    const std::string_view path = go[i]->id.path_view();
    if (facts[i].declares_init) index.init_files.insert(path);
    if (facts[i].package) index.file_packages[path] = util::unicode_lower(*facts[i].package);
    if (!facts[i].imports.empty()) index.file_imports[path].merge(facts[i].imports);
  }
  for (const auto& [directory, targets] : index.directory_fragments)
    index.directory_index[std::string(after_last_slash(directory))].push_back(directory);
  for (const auto& [path, imports] : index.file_imports) {
    std::unordered_set<std::string>& names = index.file_import_names[path];
    for (const std::string& import : imports) names.insert(util::unicode_lower(after_last_slash(import)));
  }
}

void count_user(GoIndex& index, const std::string& name, std::string_view path) {
  std::string key = util::unicode_lower(name);
  if (!index.name_files.contains(key)) return;
  Paths& users = index.users[key];
  if (users.size() <= kMaxOpenUsers) users.insert(path);
}

void count_users(GoIndex& index, std::span<const types::Fragment* const> go, const std::vector<GoReferences>& refs,
                 const base::StopCheck& stop) {
  for (size_t i = 0; i < go.size() && stop.keep_going(i); ++i) {
    for (const std::string& name : refs[i].exported_names) count_user(index, name, go[i]->id.path_view());
    for (const std::string& name : refs[i].calls) count_user(index, name, go[i]->id.path_view());
  }
}

// An import reaches a directory it names whole, ends with, or passes through.
bool import_names_directory(std::string_view import, std::string_view directory) {
  const std::string slashed = "/" + std::string(directory);
  return import == directory || import.ends_with(slashed) || import.find(slashed + "/") != std::string_view::npos;
}

void link_imports(const GoIndex& index, const Linker& from, std::string_view path, const Weights& w) {
  auto imports = index.file_imports.find(path);
  if (imports == index.file_imports.end()) return;
  for (const std::string& import : imports->second) {
    std::string package = util::unicode_lower(after_last_slash(import));
    if (file_count(index.package_files, package) <= kMaxDeclaringFiles)
      from.link_all(find_in(index.package_fragments, package), w.import);
    std::string_view rest = import;
    while (true) {
      size_t slash = rest.find('/');
      if (const auto* directories = find_in(index.directory_index, std::string(rest.substr(0, slash)))) {
        for (const std::string& directory : *directories)
          if (import_names_directory(import, directory))
            from.link_all(find_in(index.directory_fragments, directory), w.import);
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
}

const std::string* package_of(const GoIndex& index, std::string_view path) {
  auto it = index.file_packages.find(path);
  return it == index.file_packages.end() ? nullptr : &it->second;
}

// A widely used name links only into the user's own package or one its file imports.
bool within_reach(const GoIndex& index, std::string_view user, const types::FragmentId& target) {
  const std::string* target_package = package_of(index, target.path_view());
  if (target_package == nullptr) return false;
  const std::string* own = package_of(index, user);
  if (own != nullptr && *own == *target_package) return true;
  auto imported = index.file_import_names.find(user);
  return imported != index.file_import_names.end() && imported->second.contains(*target_package);
}

void link_names(const GoIndex& index, const Linker& from, std::string_view path,
                const std::unordered_set<std::string>& names, const Table<Targets>& definitions, double weight) {
  for (const std::string& name : names) {
    std::string key = util::unicode_lower(name);
    if (file_count(index.name_files, key) > kMaxDeclaringFiles) continue;
    const Targets* targets = find_in(definitions, key);
    if (targets == nullptr) continue;
    const bool common = file_count(index.users, key) > kMaxOpenUsers;
    for (const types::FragmentId& target : *targets)
      if (!common || within_reach(index, path, target)) from.link(target, weight);
  }
}

// A method call after a dot links within the caller's package (or between
// package-less files) once any file declares a package.
bool same_package_or_none(const GoIndex& index, std::string_view user, const types::FragmentId& target) {
  if (index.file_packages.empty()) return true;
  const std::string* target_package = package_of(index, target.path_view());
  const std::string* own = package_of(index, user);
  if (target_package == nullptr) return own == nullptr;
  return own != nullptr && *own == *target_package;
}

void link_selector_calls(const GoIndex& index, const Linker& from, std::string_view path,
                         const std::unordered_set<std::string>& names, double weight) {
  for (const std::string& name : names) {
    std::string key = util::unicode_lower(name);
    if (file_count(index.name_files, key) > kMaxDeclaringFiles) continue;
    const Targets* targets = find_in(index.function_definitions, key);
    if (targets == nullptr) continue;
    for (const types::FragmentId& target : *targets)
      if (same_package_or_none(index, path, target)) from.link(target, weight);
  }
}

// pkg.Name: the declarations of Name in package pkg, else package pkg itself.
void link_qualified(const GoIndex& index, const Linker& from,
                    const std::set<std::pair<std::string, std::string>>& pairs, double weight) {
  for (const auto& [qualifier, name] : pairs) {
    std::string package = util::unicode_lower(qualifier);
    if (file_count(index.package_files, package) > kMaxDeclaringFiles) continue;
    std::string key = util::unicode_lower(name);
    bool linked = false;
    for (const Table<Targets>* definitions : {&index.function_definitions, &index.type_definitions}) {
      const Targets* targets = find_in(*definitions, key);
      if (targets == nullptr) continue;
      for (const types::FragmentId& target : *targets) {
        const std::string* target_package = package_of(index, target.path_view());
        if (target_package != nullptr && *target_package == package) linked |= from.link(target, weight);
      }
    }
    if (!linked) from.link_all(find_in(index.package_fragments, package), weight);
  }
}

void link_same_package(const GoIndex& index, const Linker& from, std::string_view path, const Weights& w) {
  const std::string* package = package_of(index, path);
  if (package == nullptr) return;
  const double weight = index.init_files.contains(path) ? kInitSamePackageWeight : w.same_package;
  from.link_all(find_in(index.package_fragments, *package), weight);
}

void link_fragment(const GoIndex& index, const types::Fragment& f, const GoReferences& refs, const Weights& w,
                   EdgeMap& map) {
  const Linker from{map, f.id, w.reverse_factor};
  const std::string_view path = f.id.path_view();
  const bool representative = index.is_representative(f);
  if (representative) link_imports(index, from, path, w);
  link_names(index, from, path, refs.exported_names, index.type_definitions, w.type);
  link_names(index, from, path, refs.calls, index.function_definitions, w.func);
  link_selector_calls(index, from, path, refs.selector_calls, w.func);
  link_qualified(index, from, refs.qualified, w.func);
  if (representative) link_same_package(index, from, path, w);
}

// --- discovery ---------------------------------------------------------------

// A Go file's package and the last segment of each of its imports, both
// lower-cased once, as discovery compares them.
struct GoFileFacts {
  std::string package;
  std::unordered_set<std::string> imported_packages;
};

std::optional<GoFileFacts> facts_of(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  std::optional<std::string> package = extract_package(*text);
  if (!package) return std::nullopt;
  GoFileFacts facts{util::unicode_lower(*package), {}};
  for (const std::string& import : extract_imports(*text))
    facts.imported_packages.insert(util::unicode_lower(after_last_slash(import)));
  return facts;
}

struct GoCandidate {
  CandidateEntry entry;
  std::string key;
  std::optional<GoFileFacts> facts;
};

// The texts are read on this thread, which carries the request's reader (the
// cache asked for all of them at once); their facts are read over the pool.
std::vector<GoCandidate> go_candidates(std::span<const CandidateEntry> candidates, const PathKeys& changed,
                                       Root root, ContentCache& cache) {
  std::vector<GoCandidate> out;
  CandidateFilter filter = candidate_files(candidates, changed);
  while (std::optional<CandidateEntry> entry = filter.next()) out.push_back({std::move(*entry), {}, {}});
  std::vector<std::string> paths;
  paths.reserve(out.size());
  for (const GoCandidate& c : out) paths.push_back(c.entry.path);
  cache.read_ahead(paths);
  std::vector<SharedText> texts(out.size());
  for (size_t i = 0; i < out.size(); ++i) texts[i] = base::shared_file_text(out[i].entry.path, root, cache);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, out.size(), [&](size_t i) {
      out[i].key = pathutil::comparison_key(out[i].entry.path);
      out[i].facts = facts_of(texts[i].get());
      texts[i].reset();
    });
  });
  return out;
}

// The candidates chosen so far, each file once.
class Selection {
 public:
  bool contains(const GoCandidate& c) const { return keys_.contains(c.key); }
  void add(const GoCandidate& c) {
    if (keys_.insert(c.key).second) entries_.push_back(c.entry);
  }
  std::vector<CandidateEntry> sorted() && {
    std::stable_sort(entries_.begin(), entries_.end(), [](const CandidateEntry& a, const CandidateEntry& b) {
      return pathutil::component_order_less(a.path, b.path);
    });
    return std::move(entries_);
  }

 private:
  std::unordered_set<std::string> keys_;
  std::vector<CandidateEntry> entries_;
};

// Every candidate beside a changed Go file, whatever its text.
void select_same_directory(std::span<const CandidateEntry* const> changed_go, const std::vector<GoCandidate>& go,
                           Selection& selection) {
  std::unordered_set<std::string> directories;
  for (const CandidateEntry* entry : changed_go)
    if (std::optional<std::string> directory = pathutil::ancestor(entry->path, 1))
      directories.insert(*directory);
  for (const GoCandidate& candidate : go) {
    std::optional<std::string> directory = pathutil::ancestor(candidate.entry.path, 1);
    if (directory && directories.contains(*directory)) selection.add(candidate);
  }
}

// What a pass's frontier offers a candidate: two files are related when
// either imports the other's package, so a candidate is related to some file
// of the frontier when its package is one they import or it imports one of
// their packages. One look per candidate, not one per frontier file.
struct FrontierPackages {
  std::unordered_set<std::string_view> own;
  std::unordered_set<std::string_view> imported;

  explicit FrontierPackages(std::span<const GoFileFacts* const> frontier) {
    for (const GoFileFacts* file : frontier) {
      own.insert(file->package);
      imported.insert(file->imported_packages.begin(), file->imported_packages.end());
    }
  }

  bool relate(const GoFileFacts& candidate) const {
    if (imported.contains(candidate.package)) return true;
    return std::ranges::any_of(candidate.imported_packages, [&](const std::string& p) { return own.contains(p); });
  }
};

// Two passes of the import relation; a pass follows only the files the one before chose by it.
void follow_imports(std::vector<const GoFileFacts*> frontier, const std::vector<GoCandidate>& go,
                    Selection& selection) {
  const base::StopCheck stop;
  for (int pass = 0; pass < 2 && !frontier.empty(); ++pass) {
    const FrontierPackages packages(frontier);
    std::vector<const GoFileFacts*> chosen;
    for (size_t c = 0; c < go.size() && stop.keep_going(c); ++c) {
      const GoCandidate& candidate = go[c];
      if (!candidate.facts || selection.contains(candidate) || !packages.relate(*candidate.facts)) continue;
      selection.add(candidate);
      chosen.push_back(&*candidate.facts);
    }
    frontier = std::move(chosen);
  }
}

}  // namespace

std::unordered_set<std::string> extract_imports(std::string_view text) {
  std::unordered_set<std::string> imports;
  const util::Regex& import_line = *IMPORT_LINE_PATTERN;
  auto add_import = [&](std::string_view part) {
    if (std::optional<util::RegexMatch> m = import_line.find(part)) imports.insert(base::capture_text(*m, part));
  };
  bool in_block = false;
  util::for_each_line(text, [&](std::string_view line) {
    const std::string_view code = util::trim_white_start(line);
    if (in_block) {
      if (code.starts_with(')')) in_block = false;
      else add_import(line);
      return;
    }
    if (!code.starts_with(kImportKeyword)) return;
    const std::string_view rest = util::trim_white_start(code.substr(kImportKeyword.size()));
    if (rest.starts_with('(')) in_block = true;
    else add_import(rest);
  });
  return imports;
}

std::optional<std::string> extract_package(std::string_view text) {
  std::optional<util::RegexMatch> m = PACKAGE_PATTERN->find(text);
  if (!m) return std::nullopt;
  return base::capture_text(*m, text);
}

GoReferences extract_references(std::string_view text) {
  GoReferences refs;
  CALL_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view before = text_before(text, m);
    if (before.ends_with("func")) return;
    (before.ends_with('.') ? refs.selector_calls : refs.calls).insert(base::capture_text(m, text));
  });
  EXPORTED_NAME_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view before = text_before(text, m);
    if (before.ends_with('.') || before.ends_with("type")) return;
    refs.exported_names.insert(base::capture_text(m, text));
  });
  base::CapturePairs pairs = base::capture_pair(*QUALIFIED_PATTERN, text);
  while (std::optional<std::pair<std::string, std::string>> pair = pairs.next())
    refs.qualified.insert(std::move(*pair));
  return refs;
}

EdgeMap GoEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const std::vector<const types::Fragment*> go = base::fragments_of(
      fragments, [](std::string_view path) { return languages::GO_EXTENSIONS->contains(base::extension_of(path)); });
  EdgeMap map;
  if (go.empty()) return map;
  const Weights weights = read_weights();

  // The indexes are whole or the run has stopped: no link stands on half of them.
  const base::StopCheck stop;
  GoIndex index;
  index.representatives = base::largest_fragment_per_file_refs(go);
  if (!stop.keep_going(0)) return map;
  std::vector<FragmentFacts> facts = facts_of_fragments(go, stop);
  for (size_t i = 0; i < go.size(); ++i) {
    if (!stop.keep_going(i)) return map;
    index_declarations(index, *go[i], facts[i], root);
  }
  index_files(index, go, facts, stop);
  if (!stop.keep_going(0)) return map;
  std::vector<GoReferences> refs(go.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, go.size(), [&](size_t i) {
      if (stop.keep_going(i)) refs[i] = extract_references(go[i]->content_view());
    });
  });
  if (!stop.keep_going(0)) return map;
  count_users(index, go, refs, stop);
  if (!stop.keep_going(0)) return map;

  base::ContributionPoll poll(kPollPeriod);
  if (!poll.keep_going(0, map)) return map;
  link_in_order(
      go.size(), kPollPeriod, poll,
      [&](size_t begin, size_t end, EdgeMap& into) {
        // A stop ends a chunk early; the next poll then ends the build.
        for (size_t i = begin; i < end && stop.keep_going(i); ++i) link_fragment(index, *go[i], refs[i], weights, into);
      },
      map);
  return map;
}

std::vector<CandidateEntry> GoEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                    std::span<const CandidateEntry> candidates, Root root,
                                                    ContentCache& cache) const {
  std::vector<const CandidateEntry*> changed_go;
  for (const CandidateEntry& entry : changed)
    if (languages::GO_EXTENSIONS->contains(base::extension_of(entry.path))) changed_go.push_back(&entry);
  if (changed_go.empty()) return {};
  const std::vector<GoCandidate> go = go_candidates(candidates, path_keys(changed), root, cache);
  Selection selection;
  select_same_directory(changed_go, go, selection);
  std::vector<GoFileFacts> changed_facts;
  for (const CandidateEntry* entry : changed_go)
    if (std::optional<GoFileFacts> facts = facts_of(base::shared_file_text(entry->path, root, cache).get()))
      changed_facts.push_back(std::move(*facts));
  std::vector<const GoFileFacts*> frontier;
  for (const GoFileFacts& facts : changed_facts) frontier.push_back(&facts);
  follow_imports(std::move(frontier), go, selection);
  return std::move(selection).sorted();
}

}  // namespace tavolin::edges::semantic::go
