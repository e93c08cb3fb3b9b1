/*
 * Links OpenAPI document fragments by their "$ref" values. A fragment takes part only if its path
 * has a fitting extension and its first lines carry the document marker. The build collects those
 * fragments, indexes the schema names they declare, then links internal references through that
 * index and external ones through a file index. Schema names come from a line scan that relies on
 * fixed indents of two and four spaces, not from a YAML parser.
 */
#include "edges/semantic/openapi.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::openapi {
namespace {

constexpr std::string_view kExtensions[] = {".yml", ".yaml", ".json"};
// The document marker counts only this near the top.
constexpr size_t kHeaderLines = 5;

// Calls `on_line` with each "\n"-separated line, a trailing "\r" dropped, while it answers true.
template <class OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  while (true) {
    // On the last line find gives npos, and substr then takes all that remains. The callback runs
    // before the npos test, so that line is delivered too; text ending in a newline yields one
    // final empty line.
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!on_line(line) || newline == std::string_view::npos) return;
    text.remove_prefix(newline + 1);
  }
}

// The fixed-indent reading of a YAML schema list: where it stands after each line.
struct SchemaScan {
  // Both flags carry over from line to line, so one scan must see the lines of a single text in
  // order.
  bool in_components = false;
  bool in_schemas = false;

  void read(std::string_view line, NameSet& names) {
    // An empty line has indent 0 and would otherwise close the components section.
    if (line.empty()) return;
    const size_t indent = line.size() - util::trim_white_start(line).size();
    if (indent == 0) {
      // Any other unindented line ends the schema list, and only "components:" opens a new
      // section.
      in_schemas = false;
      in_components = line.starts_with("components:");
    } else if (indent == 2 && in_components) {
      read_section(line.substr(2));
    } else if (indent == 4 && in_schemas && line.size() > indent && line.ends_with(':')) {
      std::string_view name = util::trim_white(line.substr(indent, line.size() - indent - 1));
      if (!name.empty()) names.emplace(name);
    }
  }

  // A section key under "components:"; a blank two-space line keeps the section open.
  void read_section(std::string_view rest) {
    // 8 is the length of "schemas:". A shorter key, such as "links:", cannot be it and closes the
    // list, as does a longer one that starts differently.
    if (rest.size() >= 8) {
      in_schemas = rest.starts_with("schemas:");
    } else if (!rest.empty()) {
      in_schemas = false;
    }
  }
};

bool is_openapi_fragment(const types::Fragment& f) {
  return is_openapi_path(f.id.path_view()) && is_openapi_document(f.content_view());
}

}  // namespace

// Group 2 is the component's name, the one build reads: "$ref: '#/components/schemas/Pet'" gives
// "Pet".
const util::Lazy<util::Regex> INTERNAL_REF_RE([] { return util::Regex(R"(\$ref:\s*['"]?#/components/(\w+)/(\w+))"); });
// At least one character must stand before the "#", so a quoted reference into the same document
// does not match; "$ref: 'common.yaml#/Pet'" gives "common.yaml".
const util::Lazy<util::Regex> EXTERNAL_REF_RE([] { return util::Regex(R"(\$ref:\s*['"]?([^#'"]+)#)"); });

bool is_openapi_path(std::string_view path) { return has_extension(path, kExtensions); }

bool is_openapi_document(std::string_view text) {
  bool found = false;
  size_t seen = 0;
  for_each_line(text, [&](std::string_view line) {
    found = line.find("openapi:") != std::string_view::npos || line.find("swagger:") != std::string_view::npos;
    // The scan stops at the first hit, so a later line cannot overwrite found. Without a hit, seen
    // reaches 5 on the fifth line and ends it.
    return !found && ++seen < kHeaderLines;
  });
  return found;
}

NameSet extract_external_refs(std::string_view text) {
  NameSet refs;
  EXTERNAL_REF_RE->for_each_match(text, [&](const util::RegexMatch& m) { refs.emplace(util::trim_white(*m.group(text, 1))); });
  return refs;
}

NameSet declared_schema_names(std::string_view text) {
  NameSet names;
  SchemaScan scan;
  for_each_line(text, [&](std::string_view line) {
    scan.read(line, names);
    return true;
  });
  return names;
}

EdgeMap OpenapiEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const base::StopCheck stop;
  std::vector<const types::Fragment*> documents;
  // The list holds pointers into the caller's fragments, which must stay in place until the build
  // returns.
  for (const types::Fragment& f : stop.each(fragments))
    if (is_openapi_fragment(f)) documents.push_back(&f);
  if (documents.empty()) return map;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double internal_weight = table.at("openapi_internal_ref").forward;
  const double reverse = table.at("openapi_internal_ref").reverse_factor;
  const double external_weight = table.at("openapi_external_ref").forward;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex schemas;
  // One index serves all documents, so an internal reference can also link to a fragment of
  // another file that declares the same name.
  for (const types::Fragment* d : stop.each(documents)) base::index_names(schemas, declared_schema_names(d->content_view()), d->id);
  for (const types::Fragment* d : stop.each(documents)) {
    const std::string_view content = d->content_view();
    for (const std::string& name : base::capture_set(*INTERNAL_REF_RE, content, 2))
      link_indexed(map, d->id, schemas, name, internal_weight, reverse);
    for (const std::string& file : extract_external_refs(content))
      base::link_by_name(d->id, file, files, map, external_weight, reverse);
  }
  return map;
}

std::vector<CandidateEntry> OpenapiEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                         std::span<const CandidateEntry> candidates, Root root,
                                                         ContentCache& cache) const {
  NameSet names;
  // changed_texts filters by path only, and many YAML and JSON files are not OpenAPI, so the
  // content is tested here. Internal references are left out because they name no file.
  for (const std::string& text : changed_texts(changed, is_openapi_path, root, cache))
    if (is_openapi_document(text)) names.merge(extract_external_refs(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::openapi
