/*
 * Collects names from Swift text with patterns and leaves the linking to link_along. build hands
 * it the extractors grouped by how their names are resolved: imports by path, conformances and
 * extensions by definition, and capitalised words as type references, each with its own weight.
 * discover uses the imports alone, so a type mentioned in a changed file adds no name to its
 * search.
 */
#include "edges/semantic/swift.hpp"

#include "edges/base.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::swift {

namespace {

constexpr std::string_view kExtensions[] = {".swift"};

}  // namespace

// Skipping the kind word makes "import struct Foundation.Date" give Foundation; the capture stops
// at the dot.
const util::Lazy<util::Regex> IMPORT_RE([] {
  return util::Regex(R"((?m)^\s*import\s+(?:(?:class|struct|enum|protocol|func)\s+)?(\w+))");
});
const util::Lazy<util::Regex> TYPE_DEF_RE([] {
  return util::Regex(
      R"((?m)^\s*(?:public|open|internal|private|fileprivate)?\s*(?:final\s+)?(?:class|struct|protocol|enum|actor)\s+([A-Z]\w*))");
});
// The name must begin with a letter or underscore, so an operator function such as "func ==" gives
// none.
const util::Lazy<util::Regex> FUNC_DEF_RE([] {
  return util::Regex(R"((?m)^\s*(?:public|open|internal|private|fileprivate|static|class)?\s*func\s+([a-zA-Z_]\w*))");
});
const util::Lazy<util::Regex> CONFORMANCE_RE([] { return util::Regex(R"((?:class|struct|enum|actor)\s+\w+\s*:\s*([\w\s,]+))"); });
const util::Lazy<util::Regex> EXTENSION_RE([] { return util::Regex(R"((?m)^\s*extension\s+([A-Z]\w*))"); });
// The leading boundary keeps myType from giving Type. Comments and strings are matched like code.
const util::Lazy<util::Regex> TYPE_REF_RE([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });

bool is_swift_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_definitions(std::string_view text) {
  NameSet names = base::capture_set(*TYPE_DEF_RE, text);
  names.merge(base::capture_set(*FUNC_DEF_RE, text));
  return names;
}

NameSet extract_imports(std::string_view text) { return base::capture_set(*IMPORT_RE, text); }

NameSet extract_conformances(std::string_view text) {
  NameSet names;
  CONFORMANCE_RE->for_each_match(text, [&](const util::RegexMatch& m) {
    // "class Foo: Bar, Baz {" is captured as "Bar, Baz " and cut into two pieces, trimmed so that
    // the uppercase test sees the first letter.
    util::for_each_comma_piece(*m.group(text, 1), [&](std::string_view piece) {
      const std::string_view name = util::trim_white(piece);
      if (!name.empty() && util::starts_with_uppercase(name)) names.emplace(name);
    });
  });
  return names;
}

EdgeMap SwiftEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  const auto selected = base::fragments_of(fragments, is_swift_file);
  if (selected.empty()) return {};
  const auto& weights = *edge_weights::EDGE_WEIGHTS;
  // One reverse factor, the import one, serves all four kinds of link: import, conformance,
  // extension and type.
  return link_along(fragments, selected, root,
                    {.definitions = extract_definitions,
                     .by_path = {extract_imports, weights.at("swift_import").forward},
                     .by_definition = {{extract_conformances, weights.at("swift_conformance").forward},
                                       {[](std::string_view text) { return base::capture_set(*EXTENSION_RE, text); },
                                        weights.at("swift_extension").forward}},
                     .type_references = {[](std::string_view text) { return base::capture_set(*TYPE_REF_RE, text); },
                                         weights.at("swift_type").forward},
                     .reverse_factor = weights.at("swift_import").reverse_factor});
}

std::vector<CandidateEntry> SwiftEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_swift_file, root, cache)) names.merge(extract_imports(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::swift
