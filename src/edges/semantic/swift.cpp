#include "edges/semantic/swift.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::swift {

namespace {

constexpr std::string_view kExtensions[] = {".swift"};

}  // namespace

const util::Lazy<util::Regex> IMPORT_RE([] {
  return util::Regex(R"((?m)^\s*import\s+(?:(?:class|struct|enum|protocol|func)\s+)?(\w+))");
});
const util::Lazy<util::Regex> TYPE_DEF_RE([] {
  return util::Regex(
      R"((?m)^\s*(?:public|open|internal|private|fileprivate)?\s*(?:final\s+)?(?:class|struct|protocol|enum|actor)\s+([A-Z]\w*))");
});
const util::Lazy<util::Regex> FUNC_DEF_RE([] {
  return util::Regex(R"((?m)^\s*(?:public|open|internal|private|fileprivate|static|class)?\s*func\s+([a-zA-Z_]\w*))");
});
const util::Lazy<util::Regex> CONFORMANCE_RE([] { return util::Regex(R"((?:class|struct|enum|actor)\s+\w+\s*:\s*([\w\s,]+))"); });
const util::Lazy<util::Regex> EXTENSION_RE([] { return util::Regex(R"((?m)^\s*extension\s+([A-Z]\w*))"); });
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
    util::for_each_comma_piece(*m.group(text, 1), [&](std::string_view piece) {
      const std::string_view name = util::trim_white(piece);
      if (!name.empty() && util::starts_with_uppercase(name)) names.emplace(name);
    });
  });
  return names;
}

EdgeMap SwiftEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_swift_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const double import_weight = edge_weights::EDGE_WEIGHTS->at("swift_import").forward;
  const double conformance_weight = edge_weights::EDGE_WEIGHTS->at("swift_conformance").forward;
  const double extension_weight = edge_weights::EDGE_WEIGHTS->at("swift_extension").forward;
  const double type_weight = edge_weights::EDGE_WEIGHTS->at("swift_type").forward;
  const double reverse = edge_weights::EDGE_WEIGHTS->at("swift_import").reverse_factor;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex definitions;
  for (const types::Fragment* f : stop.each(selected)) base::index_names(definitions, extract_definitions(f->content_view()), f->id);

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_definitions(content);
    for (const std::string& module : extract_imports(content))
      base::link_by_name(f->id, module, files, map, import_weight, reverse);
    for (const std::string& name : extract_conformances(content))
      link_indexed(map, f->id, definitions, name, conformance_weight, reverse);
    for (const std::string& name : base::capture_set(*EXTENSION_RE, content))
      link_indexed(map, f->id, definitions, name, extension_weight, reverse);
    for (const std::string& name : base::capture_set(*TYPE_REF_RE, content)) {
      if (!own.contains(name)) link_indexed(map, f->id, definitions, name, type_weight, reverse);
    }
  }
  return map;
}

std::vector<CandidateEntry> SwiftEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                       std::span<const CandidateEntry> candidates, Root root,
                                                       ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_swift_file, root, cache)) names.merge(extract_imports(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::swift
