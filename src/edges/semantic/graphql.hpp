// GraphQL edges: a schema or document fragment to the fragments defining the
// types it extends and the types it names as field and argument types,
// implemented interfaces and union members; and the discover step that
// proposes files named like those types.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::semantic::graphql {

// ".graphql" or ".gql", in any letter case.
bool is_graphql_file(std::string_view path);
// Names of type, input, interface, enum, union and scalar definitions at line start.
NameSet extract_type_definitions(std::string_view text);
// Names of the types extend definitions extend.
NameSet extract_extensions(std::string_view text);
// Field and argument types (not built-in scalars), implemented interfaces
// and union members.
NameSet extract_type_refs(std::string_view text);

// String, Int, Float, Boolean and ID.
extern const util::Lazy<std::unordered_set<std::string_view>> BUILTIN_SCALARS;

class GraphqlEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "graphql"; }
};

}  // namespace tavolin::edges::semantic::graphql
