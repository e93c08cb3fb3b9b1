/*
 * Links OCaml fragments on two levels. An open or include joins whole files, through one
 * representative fragment for each, and also joins the fragment to those defining the module's
 * name; qualifiers and plain identifiers work on fragments only. The build therefore prepares a
 * file index, a definition index and a map of representatives before it links anything. Discovery
 * uses opened modules and qualifiers, not plain identifiers, to pick candidates by name.
 */
#include "edges/semantic/ocaml.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::semantic::ocaml {
namespace {

constexpr std::string_view kExtensions[] = {".ml", ".mli"};
// A module name matched by more files than this is too common to link files by.
constexpr size_t kMaxModuleFiles = 8;

// Takes pointers so that the regexes are not copied into the list; callers write &*X to reach the
// regex inside its lazy holder. A name captured by several patterns is kept once.
NameSet captures_of(std::initializer_list<const util::Regex*> patterns, std::string_view text) {
  NameSet names;
  for (const util::Regex* pattern : patterns) names.merge(base::capture_set(*pattern, text));
  return names;
}

// The representative fragments of the files named like the module, every directory included.
std::vector<types::FragmentId> module_files(const base::FileIndex& files, std::string_view module) {
  // File names are looked up in lower case: "Parser" searches for "parser.ml" and then
  // "parser.mli".
  const std::string lowered = util::unicode_lower(module);
  std::vector<types::FragmentId> targets;
  for (std::string_view suffix : MODULE_FILE_SUFFIXES) {
    const std::string file_name = lowered + std::string(suffix);
    auto listed = files.entries_by_component.find(file_name);
    // A suffix without a file is skipped rather than ending the search, since a module may have
    // only one of the two.
    if (listed == files.entries_by_component.end()) continue;
    for (types::FragmentId& id : base::find_entry_by_name(files, listed->second, file_name)) targets.push_back(std::move(id));
  }
  return targets;
}

// File to file: the opening file's representative to each module file but its own.
void link_module_files(EdgeMap& map, const types::FragmentId& representative, const base::FileIndex& files,
                       std::string_view module, double weight, double reverse) {
  const std::vector<types::FragmentId> targets = module_files(files, module);
  // The count covers both suffixes together. With one target per file, four directories holding
  // both files give 8 and still link, while a fifth gives 10 and then none is linked, not just the
  // first eight. The definition links made in build are not subject to this limit.
  if (targets.size() > kMaxModuleFiles) return;
  for (const types::FragmentId& target : targets)
    if (target.path_view() != representative.path_view()) base::add_edge(map, representative, target, weight, reverse);
}

}  // namespace

// The capture ends at a dot, so "open Base.List" yields "Base".
const util::Lazy<util::Regex> OPEN_RE([] { return util::Regex(R"((?m)^\s*open\s+([A-Z]\w*))"); });
const util::Lazy<util::Regex> INCLUDE_RE([] { return util::Regex(R"((?m)^\s*include\s+([A-Z]\w*))"); });
const util::Lazy<util::Regex> MODULE_RE([] { return util::Regex(R"((?m)^\s*module\s+([A-Z]\w*))"); });
const util::Lazy<util::Regex> LET_RE([] { return util::Regex(R"((?m)^\s*let\s+(\w+))"); });
const util::Lazy<util::Regex> VAL_RE([] { return util::Regex(R"((?m)^\s*val\s+(\w+))"); });
const util::Lazy<util::Regex> TYPE_RE([] { return util::Regex(R"((?m)^\s*type\s+(\w+))"); });
// The capital letter keeps out record fields such as "point.x"; "List.map" yields "List".
const util::Lazy<util::Regex> MODULE_REF_RE([] { return util::Regex(R"(\b([A-Z]\w*)\.\w+)"); });

bool is_ocaml_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_definitions(std::string_view text) {
  return captures_of({&*MODULE_RE, &*LET_RE, &*VAL_RE, &*TYPE_RE}, text);
}

NameSet extract_opens(std::string_view text) { return captures_of({&*OPEN_RE, &*INCLUDE_RE}, text); }

NameSet extract_module_refs(std::string_view text) { return base::capture_set(*MODULE_REF_RE, text); }

EdgeMap OCamlEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto sources = base::fragments_of(fragments, is_ocaml_file);
  if (sources.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double open_weight = table.at("ocaml_open").forward;
  const double reverse = table.at("ocaml_open").reverse_factor;
  const double fn_weight = table.at("ocaml_fn").forward;
  const double module_ref_weight = table.at("ocaml_module_ref").forward;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex definitions;
  // All definitions are indexed before the linking pass, so a fragment can link to one that comes
  // later.
  for (const types::Fragment* f : stop.each(sources)) base::index_names(definitions, extract_definitions(f->content_view()), f->id);
  const base::RepresentativeMap representatives = base::largest_fragment_per_file(fragments);

  for (const types::Fragment* f : stop.each(sources)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_definitions(content);
    auto found = representatives.find(f->id.path_view());
    // Falls back to the fragment itself when the map has no entry for its path. Otherwise an open
    // found in any fragment of a file is credited to that file's representative.
    const types::FragmentId& representative = found == representatives.end() ? f->id : found->second;
    for (const std::string& module : extract_opens(content)) {
      // The two calls have different sources: the representative for the file link, this fragment
      // for the definition link. They also search differently, by file name and by defined name,
      // so either may find something when the other does not.
      link_module_files(map, representative, files, module, open_weight, reverse);
      link_indexed(map, f->id, definitions, module, open_weight, reverse);
    }
    for (const std::string& qualifier : extract_module_refs(content))
      if (!own.contains(qualifier)) link_indexed(map, f->id, definitions, qualifier, module_ref_weight, reverse);
    link_identifiers(map, *f, own, definitions, fn_weight, reverse);
  }
  return map;
}

std::vector<CandidateEntry> OCamlEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  // Names from all changed files are pooled in one set, so a module opened in several of them is
  // looked up once.
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_ocaml_file, root, cache)) {
    names.merge(extract_opens(text));
    names.merge(extract_module_refs(text));
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::ocaml
