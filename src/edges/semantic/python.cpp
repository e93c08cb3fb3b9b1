#include "edges/semantic/python.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "bindings/import_tables.hpp"
#include "edges/base.hpp"
#include "graph/edge_weights.hpp"
#include "graph/pathutil.hpp"
#include "languages/extensions.hpp"
#include "source/read_text.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::python {
namespace {

using NameSet = std::unordered_set<std::string>;
using types::FragmentId;

// Names defined in more files than this are too common to link by name.
constexpr size_t kMaxDefinitionFiles = 8;
// Names referred to from more files than this link only through imports.
constexpr size_t kMaxReferringFiles = 64;
constexpr uint64_t kPollPeriod = 256;
constexpr double kImportedMultiplier = 1.5;
constexpr double kElsewhereMultiplier = 0.2;
constexpr double kModuleLinkWeight = 0.75;
constexpr double kReverseFactor = 0.5;

bool is_python_path(std::string_view path) { return languages::PYTHON_EXTENSIONS->contains(base::extension_of(path)); }

// The from-import's names: continuation backslashes and the parentheses and
// spaces at both ends gone, the first word of each comma piece, "*" left out.
std::vector<std::string> imported_names(std::string_view list) {
  while (list.ends_with('\\')) list.remove_suffix(1);
  size_t first = list.find_first_not_of(" ()");
  if (first == std::string_view::npos) return {};
  list = list.substr(first, list.find_last_not_of(" ()") - first + 1);
  std::vector<std::string> names;
  while (true) {
    size_t comma = list.find(',');
    std::vector<std::string_view> words = util::split_white(list.substr(0, comma));
    if (!words.empty() && words[0] != "*") names.emplace_back(words[0]);
    if (comma == std::string_view::npos) return names;
    list.remove_prefix(comma + 1);
  }
}

// --- build -------------------------------------------------------------------

using FragmentRefs = std::vector<const types::Fragment*>;

struct Weights {
  double call;
  double identifier;
  double capitalized;
};

Weights read_profile() {
  const edge_weights::WeightProfile* profile = edge_weights::LANGUAGE_WEIGHTS->find("python");
  if (profile == nullptr) throw std::logic_error("python weights");
  return {profile->call_weight, profile->name_weight, profile->type_weight};
}

struct AliasTarget {
  std::string module;
  std::string name;
};

// The names a fragment refers to, found once and used twice.
struct References {
  NameSet calls;
  NameSet capitalized;
};

// The tables of one build call, filled in step order.
struct Tables {
  std::unordered_map<std::string, std::vector<FragmentId>> definitions;               // name -> defining fragments
  std::unordered_map<std::string, std::unordered_set<std::string_view>> definition_files;
  types::FragmentIdMap<NameSet> own_names;
  types::FragmentIdMap<PythonImports> imports;
  std::unordered_map<std::string_view, NameSet> file_imports;                          // path -> imported modules
  std::unordered_map<std::string_view, std::string> module_names;                      // path -> non-empty module
  std::unordered_map<std::string_view, std::unordered_map<std::string, AliasTarget>> aliases;
  std::unordered_map<std::string, std::unordered_set<std::string_view>> referring_files;
  std::unordered_map<std::string, FragmentId> module_files;                            // module -> largest fragment
  std::unordered_map<std::string, std::unordered_map<std::string, const types::Fragment*>> exports;
};

void index_definitions(const FragmentRefs& py, Tables& t) {
  for (const types::Fragment* f : py) {
    NameSet names = base::capture_set(*DEFINITION_PATTERN, f->content_view());
    for (const std::string& name : names) {
      t.definitions[name].push_back(f->id);
      t.definition_files[name].insert(f->id.path_view());
    }
    t.own_names.insert_or_assign(f->id, std::move(names));
  }
}

void index_imports(const FragmentRefs& py, Root root, Tables& t) {
  for (const types::Fragment* f : py)
    t.imports.insert_or_assign(f->id, extract_imports(f->content_view(), f->id.path_view(), root));
  for (const types::Fragment* f : py)
    for (const std::string& module : t.imports.at(f->id).modules) t.file_imports[f->id.path_view()].insert(module);
}

void index_module_names(const FragmentRefs& py, Root root, Tables& t) {
  for (const types::Fragment* f : py) {
    std::string_view path = f->id.path_view();
    if (t.module_names.contains(path)) continue;
    std::string module = base::resolve_relative_path(path, root);
    if (!module.empty()) t.module_names.emplace(path, std::move(module));
  }
}

// Renamed from-imports only: a plain import or an unrenamed name needs no alias.
void index_aliases(const FragmentRefs& py, Root root, Tables& t) {
  for (const types::Fragment* f : py) {
    for (const auto& [local, binding] : bindings::python_imports(f->content_view()).names) {
      const auto* member = std::get_if<bindings::Member>(&binding);
      if (member == nullptr || member->name == local) continue;
      std::optional<std::string> module = resolve_module(member->module, f->id.path_view(), root);
      if (module) t.aliases[f->id.path_view()].insert_or_assign(local, AliasTarget{std::move(*module), member->name});
    }
  }
}

void count_references(const FragmentRefs& py, const std::vector<References>& refs, Tables& t) {
  for (size_t i = 0; i < py.size(); ++i) {
    const NameSet& own = t.own_names.at(py[i]->id);
    auto count = [&](const std::string& name) {
      if (own.contains(name) || !t.definitions.contains(name)) return;
      std::unordered_set<std::string_view>& files = t.referring_files[name];
      if (files.size() <= kMaxReferringFiles) files.insert(py[i]->id.path_view());
    };
    for (const std::string& name : refs[i].calls) count(name);
    for (const std::string& name : py[i]->identifiers) count(name);
    for (const std::string& name : refs[i].capitalized) count(name);
  }
}

uint32_t line_span(const FragmentId& id) { return id.end - id.start; }

void index_modules_and_exports(const FragmentRefs& py, Tables& t) {
  base::RepresentativeMap largest = base::largest_fragment_per_file_refs(py);
  for (const types::Fragment* f : py) {
    auto module = t.module_names.find(f->id.path_view());
    if (module == t.module_names.end()) continue;
    t.module_files.try_emplace(module->second, largest.at(f->id.path_view()));
    auto& exports = t.exports[module->second];
    for (const std::string& name : t.own_names.at(f->id)) {
      auto [it, fresh] = exports.try_emplace(name, f);
      if (!fresh && line_span(f->id) < line_span(it->second->id)) it->second = f;
    }
  }
}

// The export of `name` in `module`, when there is one.
const types::Fragment* export_of(const Tables& t, const std::string& module, const std::string& name) {
  auto exports = t.exports.find(module);
  if (exports == t.exports.end()) return nullptr;
  auto it = exports->second.find(name);
  return it == exports->second.end() ? nullptr : it->second;
}

const AliasTarget* alias_of(const Tables& t, std::string_view path, const std::string& name) {
  auto file = t.aliases.find(path);
  if (file == t.aliases.end()) return nullptr;
  auto it = file->second.find(name);
  return it == file->second.end() ? nullptr : &it->second;
}

// The name links of one name with the weight of the set it came from.
void link_name(const types::Fragment& s, const std::string& name, double weight, const Tables& t, EdgeMap& map) {
  if (const AliasTarget* alias = alias_of(t, s.id.path_view(), name)) {
    const types::Fragment* target = export_of(t, alias->module, alias->name);
    if (target != nullptr && target->id != s.id)
      base::add_edge(map, s.id, target->id, weight * kImportedMultiplier, kReverseFactor);
    return;  // an aliased name never links by lookup
  }
  auto files = t.definition_files.find(name);
  if (files == t.definition_files.end() || files->second.size() > kMaxDefinitionFiles) return;
  auto imported_here = t.file_imports.find(s.id.path_view());
  auto referring = t.referring_files.find(name);
  bool widely_referred = referring != t.referring_files.end() && referring->second.size() > kMaxReferringFiles;
  for (const FragmentId& target : t.definitions.at(name)) {
    if (target == s.id) continue;
    auto module = t.module_names.find(target.path_view());
    bool imported = module != t.module_names.end() && imported_here != t.file_imports.end() &&
                    imported_here->second.contains(module->second);
    if (!imported && widely_referred) continue;
    base::add_edge(map, s.id, target, weight * (imported ? kImportedMultiplier : kElsewhereMultiplier),
                   kReverseFactor);
  }
}

void link_names(const types::Fragment& s, const References& refs, const Weights& w, const Tables& t, EdgeMap& map) {
  const NameSet& own = t.own_names.at(s.id);
  auto link_set = [&](const auto& names, double weight) {
    for (const std::string& name : names)
      if (!own.contains(name)) link_name(s, name, weight, t, map);
  };
  link_set(refs.calls, w.call);
  link_set(s.identifiers, w.identifier);
  link_set(refs.capitalized, w.capitalized);
}

// Imported modules (and their parent packages) reach their files' largest fragments.
void link_modules(const types::Fragment& s, const Tables& t, EdgeMap& map) {
  for (const std::string& module : t.imports.at(s.id).modules) {
    auto file = t.module_files.find(module);
    if (file != t.module_files.end() && file->second != s.id)
      base::add_edge(map, s.id, file->second, kModuleLinkWeight, kReverseFactor);
  }
}

// Names a from-import takes reach the fragments of the module that define them.
void link_from_imports(const types::Fragment& s, const Tables& t, EdgeMap& map) {
  for (const FromImport& from : t.imports.at(s.id).from_imports)
    for (const std::string& name : from.names) {
      const types::Fragment* target = export_of(t, from.module, name);
      if (target != nullptr && target->id != s.id)
        base::add_edge(map, s.id, target->id, kModuleLinkWeight, kReverseFactor);
    }
}

// --- discover ----------------------------------------------------------------

// One Python file of the discovery's file list.
struct PyFile {
  std::string path;
  std::string module;                 // empty: none
  std::optional<NameSet> imports;     // none when the text could not be had
};


// The candidates, then the changed Python files that are not candidates; each
// Python file once, with its module name and imports.
std::vector<PyFile> index_files(std::span<const CandidateEntry> changed, std::span<const CandidateEntry> candidates,
                                Root root, ContentCache& cache) {
  std::vector<std::string_view> list;
  for (const CandidateEntry& c : candidates) list.push_back(c.path);
  pathutil::PathSet candidate_set;
  for (const CandidateEntry& c : candidates) candidate_set.insert(c.path);
  for (const CandidateEntry& c : changed)
    if (is_python_path(c.path) && !candidate_set.contains(c.path)) list.push_back(c.path);

  std::vector<PyFile> files;
  pathutil::PathSet seen;
  for (std::string_view path : list) {
    if (!is_python_path(path) || !seen.insert(path)) continue;
    PyFile file{std::string(path), base::resolve_relative_path(path, root), std::nullopt};
    if (std::optional<std::string> text = base::file_text(file.path, root, cache))
      file.imports = extract_imports(*text, file.path, root).modules;
    files.push_back(std::move(file));
  }
  return files;
}

struct Discovery {
  const std::vector<PyFile>& files;
  std::unordered_map<std::string, size_t> by_key;                   // comparison key -> file
  std::unordered_map<std::string, std::vector<size_t>> by_module;   // module -> files, in list order
  pathutil::PathSet changed;
  pathutil::PathSet found;

  explicit Discovery(const std::vector<PyFile>& list) : files(list) {
    for (size_t i = 0; i < files.size(); ++i) {
      by_key.emplace(pathutil::comparison_key(files[i].path), i);
      if (!files[i].module.empty()) by_module[files[i].module].push_back(i);
    }
  }

  // A file neither changed nor found before joins the found set and the next frontier.
  void take(size_t file, std::vector<size_t>& next) {
    if (!changed.contains(files[file].path) && found.insert(files[file].path)) next.push_back(file);
  }

  // Files that F imports, then files that import F.
  void step(const PyFile& from, std::vector<size_t>& next) {
    if (from.imports)
      for (const std::string& module : *from.imports)
        if (auto it = by_module.find(module); it != by_module.end())
          for (size_t file : it->second) take(file, next);
    if (from.module.empty()) return;
    for (size_t file = 0; file < files.size(); ++file)
      if (files[file].imports && files[file].imports->contains(from.module)) take(file, next);
  }
};

}  // namespace

constinit const util::Lazy<std::unordered_set<std::string_view>> PY_KEYWORDS([] {
  static constexpr std::string_view kWords =
      "if for while return def class import from as with try except finally raise pass break continue yield "
      "lambda assert del elif else global nonlocal and or not is in async await True False None print len range "
      "type list dict set tuple str int float bool super isinstance hasattr getattr setattr property staticmethod "
      "classmethod";
  std::unordered_set<std::string_view> words;
  for (std::string_view word : util::split_white(kWords)) words.insert(word);
  return words;
});

constinit const util::Lazy<util::Regex> IMPORT_PATTERN([] { return util::Regex(R"((?m)^\s*import\s+([\w.]+))"); });
constinit const util::Lazy<util::Regex> FROM_IMPORT_PATTERN(
    [] { return util::Regex(R"((?m)^\s*from\s+([\w.]+)\s+import\s+(.+))"); });
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([A-Za-z_]\w*)\s*\()"); });
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });
constinit const util::Lazy<util::Regex> DEFINITION_PATTERN(
    [] { return util::Regex(R"((?m)^\s*(?:def|class|async\s+def)\s+([A-Za-z_]\w*))"); });

std::unordered_set<std::string> extract_calls(std::string_view text) {
  NameSet out;
  CALL_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view name = *m.group(text, 1);
    if (!PY_KEYWORDS->contains(name)) out.emplace(name);
  });
  return out;
}

std::unordered_set<std::string> extract_capitalized_names(std::string_view text) {
  return base::capture_set(*TYPE_NAME_PATTERN, text);
}

void add_module_prefixes(std::unordered_set<std::string>& modules, std::string_view module) {
  for (size_t dot = module.find('.'); dot != std::string_view::npos; dot = module.find('.', dot + 1))
    modules.emplace(module.substr(0, dot));
  modules.emplace(module);
}

std::optional<std::string> resolve_module(std::string_view module, std::string_view file, Root root) {
  if (module.empty() || module.front() != '.') return std::string(module);
  size_t dots = std::min(module.find_first_not_of('.'), module.size());
  std::string_view rest = module.substr(dots);
  std::optional<std::string> directory = pathutil::ancestor(file, dots);  // the file's directory, then k - 1 up
  if (!directory) return std::nullopt;
  std::string base = base::resolve_relative_path(*directory, root);
  if (base.empty()) return rest.empty() ? std::nullopt : std::optional<std::string>(rest);
  return rest.empty() ? base : base + "." + std::string(rest);
}

PythonImports extract_imports(std::string_view text, std::string_view file, Root root) {
  PythonImports out;
  IMPORT_PATTERN->for_each_match(text,
                                 [&](const util::RegexMatch& m) { add_module_prefixes(out.modules, *m.group(text, 1)); });
  FROM_IMPORT_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::optional<std::string> module = resolve_module(*m.group(text, 1), file, root);
    if (!module) return;
    add_module_prefixes(out.modules, *module);
    out.from_imports.push_back({std::move(*module), imported_names(*m.group(text, 2))});
  });
  return out;
}

EdgeMap PythonEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  FragmentRefs py;
  for (const types::Fragment& f : fragments)
    if (is_python_path(f.id.path_view())) py.push_back(&f);
  EdgeMap map;
  if (py.empty()) return map;
  const Weights weights = read_profile();

  Tables t;
  index_definitions(py, t);
  index_imports(py, root, t);
  index_module_names(py, root, t);
  index_aliases(py, root, t);
  std::vector<References> refs;
  refs.reserve(py.size());
  for (const types::Fragment* f : py)
    refs.push_back({extract_calls(f->content_view()), extract_capitalized_names(f->content_view())});
  count_references(py, refs, t);
  index_modules_and_exports(py, t);

  base::ContributionPoll poll(kPollPeriod);
  for (size_t i = 0; i < py.size(); ++i) {
    if (!poll.keep_going(i, map)) return map;
    link_names(*py[i], refs[i], weights, t, map);
    link_modules(*py[i], t, map);
    link_from_imports(*py[i], t, map);
  }
  return map;
}

std::vector<CandidateEntry> PythonEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                        std::span<const CandidateEntry> candidates, Root root,
                                                        ContentCache& cache) const {
  bool any_python = false;
  for (const CandidateEntry& c : changed) any_python = any_python || is_python_path(c.path);
  if (!any_python) return {};

  std::vector<PyFile> files = index_files(changed, candidates, root, cache);
  Discovery d(files);
  std::vector<size_t> frontier;
  for (const CandidateEntry& c : changed) {
    d.changed.insert(c.path);
    if (auto it = d.by_key.find(pathutil::comparison_key(c.path)); it != d.by_key.end()) frontier.push_back(it->second);
  }
  for (int hop = 0; hop < 2 && !frontier.empty(); ++hop) {
    std::vector<size_t> next;
    for (size_t file : frontier) d.step(files[file], next);
    frontier = std::move(next);
  }
  std::vector<CandidateEntry> out;
  for (std::string& path : d.found.sorted()) out.push_back({std::move(path)});
  return out;
}

}  // namespace tavolin::edges::semantic::python
