// Protocol Buffers edges: a schema fragment to the files it imports, to the
// fragments defining the message and enum types its fields use, and to those
// defining the request and response types of its rpc methods.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::protobuf {

// Group 1: the quoted path of an import or public import line.
extern const util::Lazy<util::Regex> IMPORT_RE;
// Group 1: a message, enum or service name at a line start.
extern const util::Lazy<util::Regex> DEFINITION_RE;
// Group 1: the capitalised word that opens a field line (after a label or a map key).
extern const util::Lazy<util::Regex> FIELD_TYPE_RE;
// Group 1: a request type after "rpc Name (" or a response type after "returns (".
extern const util::Lazy<util::Regex> RPC_TYPE_RE;

// A ".proto" path, in any letter case.
bool is_schema_file(std::string_view path);
// The defined message, enum and service names, case kept.
NameSet extract_definitions(std::string_view text);
// The imported paths, as written.
NameSet extract_imports(std::string_view text);

class ProtobufEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates named like the files the changed schemas import.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "protobuf"; }
};

}  // namespace tavolin::edges::semantic::protobuf
