#include "edges/semantic/c_family.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "edges/base.hpp"
#include "edges/semantic/c_family_patterns.hpp"
#include "graph/edge_weights.hpp"
#include "graph/pathutil.hpp"
#include "source/read_text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::c_family {
namespace {

// An include text or a name with more target files than this links nothing.
constexpr size_t kMaxTargetFiles = 8;
// Header to source of the same name: fixed, not a row of the weight table.
constexpr double kPairWeight = 0.7;
constexpr uint64_t kFragmentPollPeriod = 256;
constexpr uint64_t kPairPollPeriod = 4096;

struct Weights {
  double include;
  double call;
  double type;
  double inheritance;
  double reverse;  // the include row's factor, for every edge of this builder
};

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& include = table.at("c_include");
  return {include.forward, table.at("c_call").forward, table.at("c_type").forward,
          table.at("c_inheritance").forward, include.reverse_factor};
}

std::string file_name_text(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name ? util::lossy_utf8(*name) : std::string();
}

// The key an include text is looked up under: its file name part.
std::string_view include_key(std::string_view included) {
  size_t slash = included.rfind('/');
  return slash == std::string_view::npos ? included : included.substr(slash + 1);
}

// The keys a file can be included by: its own name, and its stem as a header.
std::vector<std::string> include_names_of(std::string_view path) {
  std::vector<std::string> names{file_name_text(path)};
  std::string stem = util::lossy_utf8(base::file_stem_of(path));
  if (!stem.empty()) {
    names.push_back(stem + ".h");
    names.push_back(stem + ".hpp");
  }
  return names;
}

// Both the call and the definition pattern need a "(": without one the
// definition pattern's nested repetition would rescan the text from every
// line start for nothing.
bool may_hold_call(std::string_view text) { return text.find('(') != std::string_view::npos; }

// Name -> the fragments that define it, and the distinct files they lie in.
struct Definitions {
  std::unordered_map<std::string, std::vector<types::FragmentId>> fragments;
  std::unordered_map<std::string, std::unordered_set<std::string_view>> files;

  void add(const std::string& name, const types::FragmentId& id) {
    fragments[name].push_back(id);
    files[name].insert(id.path_view());
  }
  // The defining fragments, unless the name is too common to mean one thing.
  const std::vector<types::FragmentId>* linkable(const std::string& name) const {
    auto in_files = files.find(name);
    if (in_files == files.end() || in_files->second.size() > kMaxTargetFiles) return nullptr;
    return &fragments.at(name);
  }
};

struct NameTables {
  FileNameIndex file_names;
  Definitions function_defs;
  Definitions type_defs;
  types::FragmentIdMap<std::unordered_set<std::string>> own_names;
};

std::unordered_set<std::string> defined_functions(std::string_view text) {
  std::unordered_set<std::string> names;
  if (!may_hold_call(text)) return names;
  for (const std::string& name : base::capture_set(*FUNCTION_DEF_PATTERN, text))
    if (name.size() > 2 && !C_KEYWORDS->contains(name)) names.insert(name);
  return names;
}

NameTables index_fragments(const std::vector<const types::Fragment*>& fragments) {
  NameTables tables;
  for (const types::Fragment* f : fragments) {
    for (const std::string& key : include_names_of(f->id.path_view()))
      add_to_name_index(tables.file_names, key, f->id.path_view());
    std::unordered_set<std::string> functions = defined_functions(f->content_view());
    std::unordered_set<std::string> type_names = base::capture_set(*TYPE_DEF_PATTERN, f->content_view());
    for (const std::string& name : functions) tables.function_defs.add(name, f->id);
    for (const std::string& name : type_names) tables.type_defs.add(name, f->id);
    functions.merge(type_names);
    tables.own_names.insert_or_assign(f->id, std::move(functions));
  }
  return tables;
}

// The files an include text may mean: with a directory part, only the files
// whose path ends in it; without, every file filed under the name.
std::vector<std::string_view> include_targets(const FileNameIndex& file_names, std::string_view included) {
  auto entry = file_names.find(std::string(include_key(included)));
  if (entry == file_names.end()) return {};
  if (included.find('/') == std::string_view::npos) return entry->second.paths;
  std::vector<std::string_view> targets;
  for (std::string_view path : entry->second.paths)
    if (path == included || (path.size() > included.size() && path.ends_with(included) &&
                             path[path.size() - included.size() - 1] == '/'))
      targets.push_back(path);
  return targets;
}

// The per-fragment work of the reference pass.
class ReferenceLinker {
 public:
  ReferenceLinker(const NameTables& tables, const base::RepresentativeMap& largest, const Weights& weights,
                  EdgeMap& map)
      : tables_(tables), largest_(largest), weights_(weights), map_(map) {}

  void link(const types::Fragment& f) {
    std::string_view text = f.content_view();
    link_includes(f.id, text);
    auto own = tables_.own_names.find(f.id);
    const std::unordered_set<std::string>& own_names = own == tables_.own_names.end() ? kNoNames : own->second;
    link_calls(f.id, text, own_names);
    link_type_mentions(f.id, text, own_names);
    link_bases(f.id, text);
  }

 private:
  void link_includes(const types::FragmentId& id, std::string_view text) {
    for (const std::string& included : extract_includes(text)) {
      std::vector<std::string_view> targets = include_targets(tables_.file_names, included);
      if (targets.empty() || targets.size() > kMaxTargetFiles) continue;
      for (std::string_view path : targets) {
        auto target = largest_.find(path);
        if (target != largest_.end() && target->second != id)
          base::add_edge(map_, id, target->second, weights_.include, weights_.reverse);
      }
    }
  }

  void link_calls(const types::FragmentId& id, std::string_view text, const std::unordered_set<std::string>& own) {
    if (!may_hold_call(text)) return;
    for (const std::string& name : base::capture_set(*CALL_PATTERN, text)) {
      if (name.size() < 3 || name.front() == '_' || C_KEYWORDS->contains(name) || own.contains(name)) continue;
      link_definitions(id, tables_.function_defs.linkable(name), weights_.call);
    }
  }

  void link_type_mentions(const types::FragmentId& id, std::string_view text,
                          const std::unordered_set<std::string>& own) {
    for (const std::string& name : base::capture_set(*TYPE_NAME_PATTERN, text)) {
      if (name.size() <= 2 || WIN32_NAMES->contains(name) || own.contains(name)) continue;
      link_definitions(id, tables_.type_defs.linkable(name), weights_.type);
    }
  }

  // Every clause counts, and only its first base; the edge starts at the
  // fragment that holds the clause.
  void link_bases(const types::FragmentId& id, std::string_view text) {
    INHERITANCE_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
      std::optional<std::string_view> base_name = m.group(text, 2);
      if (base_name) link_definitions(id, tables_.type_defs.linkable(std::string(*base_name)), weights_.inheritance);
    });
  }

  void link_definitions(const types::FragmentId& id, const std::vector<types::FragmentId>* targets, double weight) {
    if (targets == nullptr) return;
    for (const types::FragmentId& target : *targets)
      if (target != id) base::add_edge(map_, id, target, weight, weights_.reverse);
  }

  static inline const std::unordered_set<std::string> kNoNames;
  const NameTables& tables_;
  const base::RepresentativeMap& largest_;
  const Weights& weights_;
  EdgeMap& map_;
};

// Files of one directory that share a lower-cased stem, in first-seen order.
std::vector<std::vector<std::string_view>> pairing_groups(const std::vector<const types::Fragment*>& fragments) {
  std::vector<std::vector<std::string_view>> groups;
  std::map<std::pair<std::string_view, std::string>, size_t> group_of;
  for (const types::Fragment* f : fragments) {
    std::string_view path = f->id.path_view();
    size_t slash = path.rfind('/');
    std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    auto [it, fresh] = group_of.try_emplace({directory, util::unicode_lower(base::file_stem_of(path))}, groups.size());
    if (fresh) groups.emplace_back();
    std::vector<std::string_view>& group = groups[it->second];
    if (std::find(group.begin(), group.end(), path) == group.end()) group.push_back(path);
  }
  return groups;
}

bool has_extension_in(std::string_view path, const languages::ExtensionSet& set) {
  return set.contains(base::extension_of(path));
}

// Links each header to each source of its group; false when a poll said stop.
bool link_pairs(const std::vector<std::vector<std::string_view>>& groups, const base::RepresentativeMap& largest,
                double reverse, base::ContributionPoll& poll, EdgeMap& map) {
  uint64_t pair_counter = 0;
  for (const std::vector<std::string_view>& group : groups) {
    if (group.size() < 2) continue;
    for (std::string_view header : group) {
      if (!has_extension_in(header, *HEADER_EXTENSIONS)) continue;
      for (std::string_view source : group) {
        if (!has_extension_in(source, *SOURCE_EXTENSIONS)) continue;
        if (!poll.keep_going(pair_counter, kPairPollPeriod, map)) return false;
        auto from = largest.find(header);
        auto to = largest.find(source);
        if (from != largest.end() && to != largest.end())
          base::add_edge(map, from->second, to->second, kPairWeight, reverse);
        ++pair_counter;
      }
    }
  }
  return true;
}

// --- discover -----------------------------------------------------------

struct Hop {
  std::unordered_set<std::string> includes;  // what the frontier files include
  std::unordered_set<std::string> names;     // what the frontier files are included as
};

Hop read_frontier(const std::string& root, const std::vector<std::string>& frontier) {
  Hop hop;
  for (const std::string& path : frontier) {
    if (std::optional<std::string> text = source::read_text(root, path)) hop.includes.merge(extract_includes(*text));
    for (std::string& name : include_names_of(path)) hop.names.insert(std::move(name));
  }
  return hop;
}

bool includes_any_of(const std::string& root, const std::string& path, const std::unordered_set<std::string>& names) {
  std::optional<std::string> text = source::read_text(root, path);
  if (!text) return false;
  for (const std::string& included : extract_includes(*text))
    if (names.contains(std::string(include_key(included)))) return true;
  return false;
}

bool components_before(const CandidateEntry& a, const CandidateEntry& b) {
  return pathutil::component_order_less(a.path, b.path);
}

}  // namespace

void add_to_name_index(FileNameIndex& index, const std::string& key, std::string_view path) {
  NamedPaths& entry = index[key];
  if (entry.seen.insert(path).second) entry.paths.push_back(path);
}

EdgeMap CFamilyEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  std::vector<const types::Fragment*> selected;
  for (const types::Fragment& f : fragments)
    if (is_c_family_file(f.id.path_view())) selected.push_back(&f);
  EdgeMap map;
  if (selected.empty()) return map;

  Weights weights = read_weights();
  base::RepresentativeMap largest = base::largest_fragment_per_file(fragments);
  NameTables tables = index_fragments(selected);
  base::ContributionPoll poll(kFragmentPollPeriod);
  ReferenceLinker linker(tables, largest, weights, map);
  for (size_t i = 0; i < selected.size(); ++i) {
    if (!poll.keep_going(i, kFragmentPollPeriod, map)) break;
    linker.link(*selected[i]);
  }
  link_pairs(pairing_groups(selected), largest, weights.reverse, poll, map);
  return map;
}

std::vector<CandidateEntry> CFamilyEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                         std::span<const CandidateEntry> candidates, Root root,
                                                         ContentCache& cache) const {
  (void)cache;
  const std::string root_text(root.value_or(""));
  std::vector<std::string> frontier;
  for (const CandidateEntry& c : changed)
    if (is_c_family_file(c.path)) frontier.push_back(c.path);
  if (frontier.empty()) return {};

  std::unordered_set<std::string> taken;  // changed and found files, compared as paths
  for (const CandidateEntry& c : changed) taken.insert(pathutil::comparison_key(c.path));
  std::vector<CandidateEntry> found;
  for (int hop_number = 0; hop_number < 2 && !frontier.empty(); ++hop_number) {
    Hop hop = read_frontier(root_text, frontier);
    frontier.clear();
    for (const CandidateEntry& candidate : candidates) {
      if (!is_c_family_file(candidate.path) || taken.contains(pathutil::comparison_key(candidate.path))) continue;
      if (!hop.includes.contains(file_name_text(candidate.path)) && !includes_any_of(root_text, candidate.path, hop.names))
        continue;
      taken.insert(pathutil::comparison_key(candidate.path));
      found.push_back(candidate);
      frontier.push_back(candidate.path);
    }
  }
  std::stable_sort(found.begin(), found.end(), components_before);
  return found;
}

}  // namespace tavolin::edges::semantic::c_family
