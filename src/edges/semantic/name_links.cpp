/*
 * Shared steps for edge builders that link fragments through names. The link functions look a name
 * up in an index and add an edge to each fragment listed there except the source itself.
 * link_along combines them into a whole build driven by a DefinitionRoad, which supplies the
 * extractors and weights. The remaining helpers gather names or changed texts and take paths and
 * dotted names apart.
 */
#include "edges/semantic/name_links.hpp"

#include <algorithm>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "source/read_text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic {

// The key is lower-cased here, so callers may pass any spelling, but the index must hold its names
// in lower case to be found. An unknown name adds nothing.
void link_indexed(EdgeMap& map, const types::FragmentId& source, const base::NameIndex& index, std::string_view key,
                  double weight, double reverse_factor) {
  auto found = index.find(util::unicode_lower(key));
  if (found == index.end()) return;
  for (const types::FragmentId& target : found->second) {
    if (target != source) base::add_edge(map, source, target, weight, reverse_factor);
  }
}

// Identifiers are compared with own_definitions and skip as written, case included; lower-casing
// happens only in the index lookup. A null skip means no exclusions.
void link_identifiers(EdgeMap& map, const types::Fragment& fragment, const NameSet& own_definitions,
                      const base::NameIndex& index, double weight, double reverse_factor,
                      const std::unordered_set<std::string_view>* skip) {
  std::string name;  // one buffer for the lookups in own_definitions
  for (std::string_view identifier : fragment.identifiers) {
    name.assign(identifier);
    if (own_definitions.contains(name)) continue;
    if (skip != nullptr && skip->contains(identifier)) continue;
    link_indexed(map, fragment.id, index, identifier, weight, reverse_factor);
  }
}

// Unlike link_identifiers, this tests own_definitions with the lower-cased identifier, while skip
// still sees the original spelling.
void link_lowered_identifiers(EdgeMap& map, const types::Fragment& fragment, const NameSet& own_definitions,
                              const base::NameIndex& index, double weight, double reverse_factor,
                              const std::unordered_set<std::string_view>* skip) {
  for (std::string_view identifier : fragment.identifiers) {
    if (skip != nullptr && skip->contains(identifier)) continue;
    const std::string lowered = util::unicode_lower(identifier);
    if (!own_definitions.contains(lowered)) link_indexed(map, fragment.id, index, lowered, weight, reverse_factor);
  }
}

// The case-sensitive counterpart of link_indexed: the name is looked up unchanged.
void link_exact(EdgeMap& map, const types::FragmentId& source, const ExactIndex& index, const std::string& name,
                double weight, double reverse_factor) {
  auto found = index.find(name);
  if (found == index.end()) return;
  for (const types::FragmentId& target : found->second)
    if (target != source) base::add_edge(map, source, target, weight, reverse_factor);
}

EdgeMap link_along(std::span<const types::Fragment> fragments, const std::vector<const types::Fragment*>& selected,
                   Root root, const DefinitionRoad& road) {
  EdgeMap map;
  const base::StopCheck stop;
  const base::FileIndex files = base::build_file_index(fragments, root);
  base::NameIndex definitions;
  // All definitions are indexed before the linking pass, so the order of the fragments does not
  // decide which names are found.
  for (const types::Fragment* f : stop.each(selected)) base::index_names(definitions, road.definitions(f->content_view()), f->id);

  const double reverse = road.reverse_factor;
  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = road.definitions(content);
    for (const std::string& path : road.by_path.names(content))
      base::link_by_name(f->id, path, files, map, road.by_path.weight, reverse);
    // These names are not checked against the fragment's own definitions, so one defined both here
    // and elsewhere still links to the other fragments. Type references below are dropped when
    // defined here.
    for (const NameKind& kind : road.by_definition) {
      for (const std::string& name : kind.names(content)) link_indexed(map, f->id, definitions, name, kind.weight, reverse);
    }
    for (const std::string& name : road.type_references.names(content)) {
      if (!own.contains(name)) link_indexed(map, f->id, definitions, name, road.type_references.weight, reverse);
    }
  }
  return map;
}

// The set keeps a repeated name once. Group 1 must take part in every match of the pattern, as it
// is dereferenced without a test.
NameSet used_names(const util::Regex& pattern, std::string_view text, const std::unordered_set<std::string_view>& skip,
                   const NameSet& own) {
  NameSet names;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    const std::string_view name = *m.group(text, 1);
    if (!skip.contains(name) && !own.contains(std::string(name))) names.emplace(name);
  });
  return names;
}

// Entries of other file types and those without a text are left out, so positions in the result
// need not match those in changed.
std::vector<std::string> changed_texts(std::span<const CandidateEntry> changed, const base::PathTest& is_file, Root root,
                                       ContentCache& cache) {
  std::vector<std::string> texts;
  for (const CandidateEntry& entry : changed) {
    if (!is_file(entry.path)) continue;
    if (auto text = base::file_text(entry.path, root, cache)) texts.push_back(std::move(*text));
  }
  return texts;
}

// The result is false only when the target is the source, in which case no edge is added.
bool Linker::link(const types::FragmentId& target, double weight) const {
  if (target == source) return false;
  base::add_edge(map, source, target, weight, reverse_factor);
  return true;
}

// A null list counts as no targets, so the result of a failed lookup can be passed straight in.
void Linker::link_all(const std::vector<types::FragmentId>* targets, double weight) const {
  if (targets == nullptr) return;
  for (const types::FragmentId& target : *targets) link(target, weight);
}

// "src/a.tex" gives "src"; both "a.tex" and "/a.tex" give an empty view. The result points into
// path and must not outlive its text.
std::string_view directory_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// A tail starting with "/" is absolute and ignores the directory. Otherwise exactly one "/" is
// added if the directory lacks it: "src" and "a.tex" give "src/a.tex". Segments such as ".." stay
// as they are.
std::string join_under(std::string_view directory, std::string_view tail) {
  if (directory.empty() || tail.starts_with('/')) return std::string(tail);
  std::string joined(directory);
  if (!joined.ends_with('/')) joined += '/';
  joined += tail;
  return joined;
}

bool has_extension(std::string_view path, std::span<const std::string_view> extensions) {
  const std::string extension = base::extension_of(path);
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// "a.b.C" gives "C", a name without a dot comes back whole, and one ending in a dot gives an empty
// view.
std::string_view last_dot_segment(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace tavolin::edges::semantic
