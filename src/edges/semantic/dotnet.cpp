#include "edges/semantic/dotnet.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edges/base.hpp"
#include "edges/semantic/name_links.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "edges/semantic/dotnet_patterns.hpp"
#include "graph/edge_weights.hpp"
#include "source/read_text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::dotnet {
namespace {

// A base type or member name declared in more files than this links nothing.
constexpr size_t kMaxLinkedFiles = 8;
// Shorter symbols are no member names worth linking.
constexpr size_t kMinMemberSymbolBytes = 3;

struct Weights {
  double imports;
  double inheritance;
  double type;
  double member;
  double same_namespace;
  double attribute;
  double partial;
  double reverse;  // the using row's factor, for every edge of this builder
};

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& imports = table.at("dotnet_using");
  return {imports.forward,
          table.at("dotnet_inheritance").forward,
          table.at("dotnet_type").forward,
          table.at("dotnet_member").forward,
          table.at("dotnet_same_namespace").forward,
          table.at("dotnet_attribute").forward,
          table.at("dotnet_partial").forward,
          imports.reverse_factor};
}

bool is_dotnet_file(std::string_view path) { return DOTNET_FILE_EXTENSIONS->contains(base::extension_of(path)); }

using Names = std::unordered_set<std::string>;
using FragmentLists = std::unordered_map<std::string, std::vector<types::FragmentId>>;
using FileNames = std::unordered_map<std::string_view, Names>;


// Capitalised words or attribute names, less the framework names and keywords.
Names referenced_names(const util::Regex& pattern, std::string_view text) {
  Names names = base::capture_set(pattern, text);
  std::erase_if(names, [](const std::string& name) { return DOTNET_BUILTIN_NAMES->contains(name); });
  return names;
}

bool shares_a_name(const Names& a, const Names& b) {
  for (const std::string& name : a)
    if (b.contains(name)) return true;
  return false;
}

// What the index pass learns of every .NET fragment.
struct DotNetIndex {
  TypeDeclarations type_declarations;
  DeclaringFiles type_files;
  types::FragmentIdMap<Names> fragment_types;
  FragmentLists namespace_fragments;
  FileNames file_namespaces;
  types::FragmentIdMap<Names> fragment_namespaces;
  FileNames file_imports;
  FragmentLists partial_declarations;
  FragmentLists member_declarations;  // lower-cased symbol -> method and property fragments
  DeclaringFiles member_files;
};

bool declares_member(const types::Fragment& f) {
  return (f.kind == types::FragmentKind::Function || f.kind == types::FragmentKind::Property) && f.symbol &&
         f.symbol->size() >= kMinMemberSymbolBytes;
}

// What the index takes from one fragment's text, read on the pool. Each
// name's declarations are filed in fragment order, so a set's own order
// changes nothing.
struct ScannedNames {
  Names types;
  Names namespaces;
  Names imports;
  Names partials;
};

ScannedNames scan_names(const types::Fragment& f) {
  const std::string_view text = f.content_view();
  return {base::capture_set(*TYPE_DEF_PATTERN, text), extract_namespaces(text), extract_usings(text, f.id.path_view()),
          base::capture_set(*PARTIAL_TYPE_PATTERN, text)};
}

void index_fragment(const types::Fragment& f, ScannedNames& names, DotNetIndex& index) {
  std::string_view path = f.id.path_view();
  for (const std::string& name : names.types) {
    index.type_declarations[name].push_back(f.id);
    index.type_files[name].insert(path);
  }
  index.fragment_types.insert_or_assign(f.id, std::move(names.types));

  for (const std::string& name : names.namespaces) {
    index.namespace_fragments[name].push_back(f.id);
    index.file_namespaces[path].insert(name);
  }
  index.fragment_namespaces.insert_or_assign(f.id, std::move(names.namespaces));

  if (!names.imports.empty()) index.file_imports[path].merge(names.imports);

  for (const std::string& name : names.partials) index.partial_declarations[name].push_back(f.id);

  if (declares_member(f)) {
    std::string member = util::unicode_lower(*f.symbol);
    index.member_declarations[member].push_back(f.id);
    index.member_files[member].insert(path);
  }
}

// Fragments per task of the scan.
constexpr size_t kScanGrain = 32;

// Whole, or cut short by a stopped run (the caller then links nothing).
DotNetIndex index_fragments(const std::vector<const types::Fragment*>& selected, const base::StopCheck& stop) {
  std::vector<ScannedNames> names(selected.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, selected.size(), kScanGrain), [&](const auto& range) {
      for (size_t i = range.begin(); i != range.end() && stop.keep_going(i); ++i) names[i] = scan_names(*selected[i]);
    });
  });
  DotNetIndex index;
  for (size_t i = 0; i < selected.size() && stop.keep_going(i); ++i) index_fragment(*selected[i], names[i], index);
  return index;
}

using base::PathPairs;

// What the reference pass learns for the member pass: the files each file
// reaches by a type or attribute name, and the files tied by inheritance.
// Sets only, so the parts of a pass merge into the whole in any order.
struct Reach {
  LinkRecord references;
  PathPairs inheritance_pairs;

  void merge(Reach& part) {
    for (auto& [from, to] : part.references) references[from].merge(to);
    inheritance_pairs.merge(part.inheritance_pairs);
  }
};

const Names kNoNames;

const Names& names_or_none(const types::FragmentIdMap<Names>& map, const types::FragmentId& id) {
  auto it = map.find(id);
  return it == map.end() ? kNoNames : it->second;
}

// The link and member passes over one build's index.
class Linker {
 public:
  // The reference pass writes `reach`; the member pass only reads it.
  Linker(const DotNetIndex& index, const base::FileIndex& files, const Weights& weights, Reach& reach, EdgeMap& map)
      : index_(index), files_(files), weights_(weights), reach_(reach), map_(map) {}

  void link_references(const types::Fragment& s) {
    link_imports(s);
    link_base_types(s);
    link_type_names(s);
    link_attributes(s);
    link_same_namespace(s);
  }

  // Only members of files the caller's file already reaches count: by a type
  // or attribute name, by inheritance, or by importing a namespace they declare.
  void link_members(const types::Fragment& s) {
    std::optional<std::string> own = s.symbol ? std::optional(util::unicode_lower(*s.symbol)) : std::nullopt;
    Names accessed = base::capture_set(*MEMBER_ACCESS_PATTERN, s.content_view());
    for (const std::string& written : accessed) {
      std::string member = util::unicode_lower(written);
      if (member == own) continue;
      auto files = index_.member_files.find(member);
      if (files == index_.member_files.end() || files->second.size() > kMaxLinkedFiles) continue;
      auto declared = index_.member_declarations.find(member);
      if (declared == index_.member_declarations.end()) continue;
      for (const types::FragmentId& t : declared->second)
        if (t.path_view() != s.id.path_view() && reaches(s.id.path_view(), t.path_view()))
          base::add_edge(map_, s.id, t, weights_.member, weights_.reverse);
    }
  }

 private:
  void link_imports(const types::Fragment& s) {
    for (const std::string& name : extract_usings(s.content_view(), s.id.path_view())) {
      auto declared = index_.namespace_fragments.find(name);
      if (declared != index_.namespace_fragments.end()) link_all(s.id, declared->second, weights_.imports);
      base::link_by_name(s.id, name, files_, map_, weights_.imports, weights_.reverse);
    }
  }

  void link_base_types(const types::Fragment& s) {
    for (const std::string& name : extract_base_types(s.content_view())) {
      auto files = index_.type_files.find(name);
      if (files == index_.type_files.end() || files->second.size() > kMaxLinkedFiles) continue;
      for (const types::FragmentId& t : index_.type_declarations.at(name)) {
        if (t == s.id) continue;
        base::add_edge(map_, s.id, t, weights_.inheritance, weights_.reverse);
        if (t.path_view() == s.id.path_view()) continue;
        reach_.inheritance_pairs.emplace(s.id.path_view(), t.path_view());
        reach_.inheritance_pairs.emplace(t.path_view(), s.id.path_view());
      }
    }
  }

  void link_type_names(const types::Fragment& s) {
    const Names& own_types = names_or_none(index_.fragment_types, s.id);
    for (const std::string& name : referenced_names(*TYPE_NAME_PATTERN, s.content_view()))
      if (!own_types.contains(name)) link_declarations(s.id, name, weights_.type);
  }

  // A type the fragment declares itself still counts as an attribute.
  void link_attributes(const types::Fragment& s) {
    for (const std::string& name : referenced_names(*ATTRIBUTE_PATTERN, s.content_view()))
      link_declarations(s.id, name, weights_.attribute);
  }

  void link_same_namespace(const types::Fragment& s) {
    for (const std::string& name : names_or_none(index_.fragment_namespaces, s.id))
      link_all(s.id, index_.namespace_fragments.at(name), weights_.same_namespace);
  }

  void link_declarations(const types::FragmentId& source, const std::string& name, double weight) {
    link_type_name(map_, reach_.references, source, name, index_.type_declarations, index_.type_files, weight,
                   weights_.reverse);
  }

  void link_all(const types::FragmentId& source, const std::vector<types::FragmentId>& targets, double weight) {
    for (const types::FragmentId& t : targets)
      if (t != source) base::add_edge(map_, source, t, weight, weights_.reverse);
  }

  bool reaches(std::string_view from, std::string_view to) const {
    auto referenced = reach_.references.find(from);
    if (referenced != reach_.references.end() && referenced->second.contains(to)) return true;
    if (reach_.inheritance_pairs.contains({from, to})) return true;
    auto imports = index_.file_imports.find(from);
    auto declared = index_.file_namespaces.find(to);
    return imports != index_.file_imports.end() && declared != index_.file_namespaces.end() &&
           shares_a_name(imports->second, declared->second);
  }

  const DotNetIndex& index_;
  const base::FileIndex& files_;
  const Weights& weights_;
  Reach& reach_;
  EdgeMap& map_;
};

// Fragments per chunk of the parallel link passes.
constexpr size_t kLinkChunk = 256;

// Every chunk of fragments linked on the pool into a map of its own, then
// the maps merged in fragment order: the map a loop over the fragments in
// order writes. One thread wrote the reference pass's pairs, each name's
// declarations of a namespace tied to all of its fragments, and held up the
// whole graph. A stopped run merges nothing.
template <class LinkChunk>
void link_in_chunks(size_t count, const base::StopCheck& stop, EdgeMap& map, LinkChunk&& link) {
  const size_t chunks = (count + kLinkChunk - 1) / kLinkChunk;
  std::vector<EdgeMap> parts(chunks);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
      if (stop.keep_going(c, 1)) link(c, c * kLinkChunk, std::min(count, (c + 1) * kLinkChunk), parts[c]);
    });
  });
  if (stop.keep_going(0)) map.merge_in_order(parts, [](size_t, size_t) { return true; });
}

// Every two declarations of one partial type, both ways at full weight.
void link_partials(const FragmentLists& partials, const Weights& weights, EdgeMap& map) {
  for (const auto& [name, parts] : partials)
    for (size_t i = 0; i < parts.size(); ++i)
      for (size_t j = i + 1; j < parts.size(); ++j) {
        if (parts[i] == parts[j]) continue;
        base::add_edge(map, parts[i], parts[j], weights.partial, weights.reverse);
        base::add_edge(map, parts[j], parts[i], weights.partial, weights.reverse);
      }
}

}  // namespace

EdgeMap DotNetEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const std::vector<const types::Fragment*> selected = base::fragments_of(fragments, is_dotnet_file);
  EdgeMap map;
  if (selected.empty()) return map;
  const base::StopCheck stop;

  Weights weights = read_weights();
  base::FileIndex files = base::build_file_index(fragments, root);
  DotNetIndex index = index_fragments(selected, stop);
  if (!stop.keep_going(0)) return map;
  std::vector<Reach> reach_parts((selected.size() + kLinkChunk - 1) / kLinkChunk);
  link_in_chunks(selected.size(), stop, map, [&](size_t chunk, size_t begin, size_t end, EdgeMap& into) {
    Linker linker(index, files, weights, reach_parts[chunk], into);
    for (size_t i = begin; i < end; ++i) linker.link_references(*selected[i]);
  });
  Reach reach;
  for (Reach& part : reach_parts) reach.merge(part);
  link_in_chunks(selected.size(), stop, map, [&](size_t, size_t begin, size_t end, EdgeMap& into) {
    Linker linker(index, files, weights, reach, into);
    for (size_t i = begin; i < end; ++i) linker.link_members(*selected[i]);
  });
  if (!stop.keep_going(0)) return map;
  link_partials(index.partial_declarations, weights, map);
  return map;
}

std::vector<CandidateEntry> DotNetEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                        std::span<const CandidateEntry> candidates, Root root,
                                                        ContentCache& cache) const {
  bool any = false;
  for (const CandidateEntry& c : changed) any = any || is_dotnet_file(c.path);
  if (!any) return {};
  Names names;
  for (const CandidateEntry& c : changed) {
    if (!is_dotnet_file(c.path)) continue;
    std::optional<std::string> text;
    if (SharedText cached = cache.text(c.path)) text = *cached;
    else text = source::read_text(std::string(root.value_or("")), c.path);
    if (!text) continue;
    names.merge(extract_usings(*text, c.path));
    names.merge(extract_namespaces(*text));
    names.merge(extract_base_types(*text));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::dotnet
