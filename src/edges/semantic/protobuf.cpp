/*
 * Links .proto fragments to the files they import and to the fragments that define the types they
 * name. ProtobufEdgeBuilder::build indexes all definitions first, then goes through the schemas
 * again, linking imports through the file index and types through the definition index, with a
 * separate weight for types used by rpc methods. discover follows the imports of the changed
 * schemas only.
 */
#include "edges/semantic/protobuf.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"

namespace tavolin::edges::semantic::protobuf {
namespace {

constexpr std::string_view kExtensions[] = {".proto"};

// Every field and rpc type a fragment names.
NameSet referenced_types(std::string_view text, const NameSet& rpc_types) {
  NameSet types = base::capture_set(*FIELD_TYPE_RE, text);
  // Copied rather than merged, because the caller still needs rpc_types whole to choose each
  // type's weight.
  types.insert(rpc_types.begin(), rpc_types.end());
  return types;
}

}  // namespace

const util::Lazy<util::Regex> IMPORT_RE([] { return util::Regex(R"((?m)^\s*import\s+(?:public\s+)?["']([^"']+)["'])"); });
const util::Lazy<util::Regex> DEFINITION_RE([] { return util::Regex(R"((?m)^\s*(?:message|enum|service)\s+(\w+))"); });
const util::Lazy<util::Regex> FIELD_TYPE_RE(
    [] { return util::Regex(R"((?m)^\s*(?:repeated\s+|optional\s+|required\s+|map<\w+,\s*)?([A-Z]\w+))"); });
const util::Lazy<util::Regex> RPC_TYPE_RE(
    [] { return util::Regex(R"((?:returns\s*\(|rpc\s+\w+\s*\()\s*(?:stream\s+)?([A-Z]\w+))"); });

bool is_schema_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_definitions(std::string_view text) { return base::capture_set(*DEFINITION_RE, text); }

NameSet extract_imports(std::string_view text) { return base::capture_set(*IMPORT_RE, text); }

EdgeMap ProtobufEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto schemas = base::fragments_of(fragments, is_schema_file);
  if (schemas.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double import_weight = table.at("proto_import").forward;
  // The reverse factor of proto_import is used for the message and rpc links as well.
  const double reverse = table.at("proto_import").reverse_factor;
  const double message_weight = table.at("proto_message_ref").forward;
  const double rpc_weight = table.at("proto_service_rpc").forward;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex definitions;
  // This pass has to finish before the linking starts, since a type may be defined in a later
  // fragment than the one that uses it.
  for (const types::Fragment* f : stop.each(schemas)) base::index_names(definitions, extract_definitions(f->content_view()), f->id);

  for (const types::Fragment* f : stop.each(schemas)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_definitions(content);
    for (const std::string& path : extract_imports(content)) base::link_by_name(f->id, path, files, map, import_weight, reverse);
    const NameSet rpc_types = base::capture_set(*RPC_TYPE_RE, content);
    for (const std::string& type : referenced_types(content, rpc_types)) {
      // A type defined in this fragment needs no link to another one.
      if (own.contains(type)) continue;
      // The set holds each type once, so a type used both in a field and in an rpc is looked up
      // once, with the rpc weight.
      const double weight = rpc_types.contains(type) ? rpc_weight : message_weight;
      link_indexed(map, f->id, definitions, type, weight, reverse);
    }
  }
  return map;
}

std::vector<CandidateEntry> ProtobufEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                          std::span<const CandidateEntry> candidates, Root root,
                                                          ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_schema_file, root, cache)) names.merge(extract_imports(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::protobuf
