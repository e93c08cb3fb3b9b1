/*
 * Finds links between Julia fragments by regex alone, without parsing. The build step goes over
 * the Julia fragments twice: the first pass indexes the names they define, the second looks up the
 * names each one mentions, so the index has to be filled before any lookup. Modules and include
 * paths are instead matched against an index of files built from all fragments, not just the Julia
 * ones. The discover step reads the same references out of the changed Julia files and searches
 * the candidates by those names.
 */
#include "edges/semantic/julia.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::julia {

namespace {

constexpr std::string_view kExtensions[] = {".jl"};

// Having no ":" in the class ends the capture there, so "using Foo: bar" yields just "Foo". The
// import pattern lets ":" through and leaves the cut to add_list_pieces.
const util::Lazy<util::Regex> USING_PATTERN([] { return util::Regex(R"((?m)^\s*using\s+([\w.,\s]+))"); });
const util::Lazy<util::Regex> IMPORT_PATTERN([] { return util::Regex(R"((?m)^\s*import\s+([\w.,:\s]+))"); });
const util::Lazy<util::Regex> INCLUDE_PATTERN([] { return util::Regex(R"((?m)^\s*include\s*\(\s*['"]([^'"]+)['"])"); });
const util::Lazy<util::Regex> STRUCT_PATTERN([] { return util::Regex(R"((?m)^\s*(?:mutable\s+)?struct\s+(\w+))"); });
const util::Lazy<util::Regex> ABSTRACT_TYPE_PATTERN([] { return util::Regex(R"((?m)^\s*abstract\s+type\s+(\w+))"); });
const util::Lazy<util::Regex> FUNCTION_PATTERN([] { return util::Regex(R"((?m)^\s*(?:function|macro)\s+(\w+))"); });
// Unlike the other definition patterns this one allows no indentation: "area(r) = 2r" at the start
// of a line defines area, the same text indented does not.
const util::Lazy<util::Regex> SHORT_FUNCTION_PATTERN([] { return util::Regex(R"((?m)^(\w+)\s*\(.*\)\s*=)"); });
// Needs at least two characters, so a type parameter such as T is not taken for a type name.
const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w+)\b)"); });

// Each comma-separated piece of a list up to its first ":", trimmed.
void add_list_pieces(std::string_view list, NameSet& modules) {
  size_t start = 0;
  // With "A, B" (size 4) the last piece sets start to 5 and ends the loop. An empty list gets one
  // round, whose empty piece is dropped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view piece = list.substr(start, comma - start);
    piece = util::trim_white(piece.substr(0, piece.find(':')));
    if (!piece.empty()) modules.emplace(piece);
    start = comma + 1;
  }
}

}  // namespace

bool is_julia_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_definitions(std::string_view text) {
  NameSet names;
  for (const util::Regex* pattern :
       {&*STRUCT_PATTERN, &*ABSTRACT_TYPE_PATTERN, &*FUNCTION_PATTERN, &*SHORT_FUNCTION_PATTERN}) {
    names.merge(base::capture_set(*pattern, text));
  }
  return names;
}

References extract_references(std::string_view text) {
  References refs;
  for (const util::Regex* pattern : {&*USING_PATTERN, &*IMPORT_PATTERN}) {
    pattern->for_each_match(text, [&](const util::RegexMatch& m) { add_list_pieces(*m.group(text, 1), refs.modules); });
  }
  refs.include_paths = base::capture_set(*INCLUDE_PATTERN, text);
  return refs;
}

EdgeMap JuliaEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_julia_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double using_weight = table.at("julia_using").forward;
  // The reverse factor of the using row serves all four kinds of link; just the forward weights
  // differ.
  const double reverse = table.at("julia_using").reverse_factor;
  const double include_weight = table.at("julia_include").forward;
  const double type_weight = table.at("julia_type").forward;
  const double fn_weight = table.at("julia_fn").forward;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex definitions;
  for (const types::Fragment* f : stop.each(selected)) base::index_names(definitions, extract_definitions(f->content_view()), f->id);

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    // Names the fragment defines itself are left out below, so it gains no type link to another
    // fragment defining the same name.
    const NameSet own = extract_definitions(content);
    const References refs = extract_references(content);
    for (const std::string& module : refs.modules) base::link_by_name(f->id, module, files, map, using_weight, reverse);
    for (const std::string& path : refs.include_paths) base::link_by_name(f->id, path, files, map, include_weight, reverse);
    TYPE_NAME_PATTERN->for_each_match(content, [&](const util::RegexMatch& m) {
      std::string_view type = *m.group(content, 1);
      if (!own.contains(std::string(type))) link_indexed(map, f->id, definitions, type, type_weight, reverse);
    });
    link_lowered_identifiers(map, *f, own, definitions, fn_weight, reverse);
  }
  return map;
}

std::vector<CandidateEntry> JuliaEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_julia_file, root, cache)) {
    References refs = extract_references(text);
    // Merging moves the entries out of refs, which is not read again.
    names.merge(refs.modules);
    names.merge(refs.include_paths);
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::julia
