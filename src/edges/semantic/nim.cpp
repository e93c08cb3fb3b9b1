/*
 * Links Nim fragments by running regexes over their text. A build first indexes the definitions of
 * the selected Nim fragments, then walks the same fragments again, sending imported paths through
 * a file index and names written before a bracket through the definitions. The build and the
 * discovery step share one import extractor and one suffix list, so they read an import the same
 * way. Names keep their case when extracted, and lower-casing happens only at the lookup in the
 * definitions.
 */
#include "edges/semantic/nim.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/semantic/relative_discovery.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::nim {
namespace {

constexpr std::string_view kExtensions[] = {".nim", ".nims"};

// The items of an import list: split at commas outside brackets, the last piece kept even when empty.
std::vector<std::string_view> list_items(std::string_view list) {
  // The pieces are views into the list, so its text must outlive them. Brackets shield their
  // commas: "a, b/[c, d]" gives "a" and " b/[c, d]", and add_item trims the leading blank.
  std::vector<std::string_view> items;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '[') ++depth;
    if (list[i] == ']') --depth;
    if (list[i] == ',' && depth == 0) {
      items.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  items.push_back(list.substr(start));
  return items;
}

// One item: its alias cut off, and "a/[b, c]" expanded into "a/b" and "a/c".
void add_item(std::string_view item, NameSet& imports) {
  // Without " as " the search gives npos and substr keeps the whole item; "utils as u" becomes
  // "utils".
  item = util::trim_white(item.substr(0, item.find(" as ")));
  const size_t bracket = item.find('[');
  if (bracket == std::string_view::npos) {
    imports.emplace(item);
    return;
  }
  // The prefix keeps its slash: "a/[b, c]" splits into "a/" and "b, c]", and the closing bracket
  // must go before the pieces are joined to the prefix.
  const std::string prefix(item.substr(0, bracket));
  std::string_view rest = item.substr(bracket + 1);
  while (rest.ends_with(']')) rest.remove_suffix(1);
  util::for_each_comma_piece(rest, [&](std::string_view piece) {
    imports.emplace(prefix + std::string(util::trim_white(piece)));
  });
}

// The standard library and installed packages are never project files.
bool is_outside_project(const std::string& import) {
  // An empty name comes from a trailing comma: "import a," yields "a" and "".
  return import.empty() || import.starts_with("std/") || import.starts_with("pkg/");
}

}  // namespace

// Blanks and tabs stand here instead of \s, so the match cannot run on to the next line.
const util::Lazy<util::Regex> IMPORT_RE([] { return util::Regex(R"((?m)^[ \t]*import[ \t]+([^\n#]+))"); });
const util::Lazy<util::Regex> FROM_IMPORT_RE([] { return util::Regex(R"((?m)^\s*from\s+([\w/]+)\s+import\s+(.+))"); });
const util::Lazy<util::Regex> INCLUDE_RE([] { return util::Regex(R"((?m)^\s*include\s+([\w/]+))"); });
// The capture stops before an export star: "proc area*(x: int)" gives "area".
const util::Lazy<util::Regex> PROC_RE([] {
  return util::Regex(R"((?m)^\s*(?:proc|func|method|iterator|converter|template|macro)\s+(\w+))");
});
// The optional star lies outside the group, so "  Shape* = ref object" gives "Shape".
const util::Lazy<util::Regex> TYPE_RE([] { return util::Regex(R"((?m)^\s+(\w+)\*?\s*=\s*(?:object|ref|enum|distinct|concept))"); });
// This also hits keywords, as in "if (", and the name in a routine's own header; build filters
// both out.
const util::Lazy<util::Regex> CALL_RE([] { return util::Regex(R"(\b(\w+)\s*[\(\[])"); });

const util::Lazy<std::unordered_set<std::string_view>> NIM_KEYWORDS([] {
  // Adjacent literals are joined as they stand, so each piece but the last must end in a blank or
  // two words would fuse. The set holds views into this literal, which lives as long as the
  // program.
  const std::vector<std::string_view> words = util::split_white(
      "if elif else when case of for while block break continue return result proc func method var let const "
      "type import from include export template macro iterator converter object ref ptr nil true false and or "
      "not xor div mod echo assert doAssert len add del new newSeq");
  return std::unordered_set<std::string_view>(words.begin(), words.end());
});

bool is_nim_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_definitions(std::string_view text) {
  NameSet names = base::capture_set(*PROC_RE, text);
  names.merge(base::capture_set(*TYPE_RE, text));
  return names;
}

NameSet extract_imports(std::string_view text) {
  NameSet imports;
  IMPORT_RE->for_each_match(text, [&](const util::RegexMatch& m) {
    for (std::string_view item : list_items(util::trim_white(*m.group(text, 1)))) add_item(item, imports);
  });
  imports.merge(base::capture_set(*FROM_IMPORT_RE, text));
  imports.merge(base::capture_set(*INCLUDE_RE, text));
  // Filtering comes after the bracket groups are expanded, so "std/[os, math]" is dropped as
  // "std/os" and "std/math", and one pass covers all three import forms.
  std::erase_if(imports, is_outside_project);
  return imports;
}

EdgeMap NimEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto sources = base::fragments_of(fragments, is_nim_file);
  if (sources.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double import_weight = table.at("nim_import").forward;
  const double reverse = table.at("nim_import").reverse_factor;
  const double type_weight = table.at("nim_type").forward;
  const double fn_weight = table.at("nim_fn").forward;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex definitions;
  // The index must be complete before linking starts, or a call could not reach a routine defined
  // in a later fragment.
  for (const types::Fragment* f : stop.each(sources)) base::index_names(definitions, extract_definitions(f->content_view()), f->id);
  for (const types::Fragment* f : stop.each(sources)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_definitions(content);
    for (const std::string& import : extract_imports(content))
      base::link_relative_path(f->id, import, IMPORT_SUFFIXES, files, map, import_weight, reverse);
    CALL_RE->for_each_match(content, [&](const util::RegexMatch& m) {
      // Group 1 is not optional in CALL_RE, so each match has it and the dereference holds.
      std::string_view name = *m.group(content, 1);
      // A name the fragment defines itself links nowhere, even when other fragments define it too.
      // Both tests are case-sensitive, unlike the lookup below.
      if (own.contains(std::string(name)) || NIM_KEYWORDS->contains(name)) return;
      // The first letter alone decides the kind: "Circle(r)" gets the type weight, "area(c)" the
      // routine weight. Both use the reverse factor of imports.
      const double weight = util::starts_with_uppercase(name) ? type_weight : fn_weight;
      link_indexed(map, f->id, definitions, name, weight, reverse);
    });
  }
  return map;
}

std::vector<CandidateEntry> NimEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  return discover_relative_imports(changed, candidates, root, cache, is_nim_file, extract_imports, IMPORT_SUFFIXES);
}

}  // namespace tavolin::edges::semantic::nim
