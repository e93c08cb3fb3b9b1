// OpenAPI and Swagger edges over YAML documents: a reference into
// "#/components/" to the fragments declaring a schema of that name, and a
// reference into another file to that file.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::openapi {

// Group 1: the components section (unused); group 2: the referenced name.
extern const util::Lazy<util::Regex> INTERNAL_REF_RE;
// Group 1: the text of a reference before its "#".
extern const util::Lazy<util::Regex> EXTERNAL_REF_RE;

// A ".yml", ".yaml" or ".json" path, in any letter case.
bool is_openapi_path(std::string_view path);
// One of the first five lines mentions "openapi:" or "swagger:".
bool is_openapi_document(std::string_view text);
// The files the text's references point into, trimmed.
NameSet extract_external_refs(std::string_view text);
// The names declared at indent 4 under "components:" / "  schemas:".
NameSet declared_schema_names(std::string_view text);

class OpenapiEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates named like the files the changed documents reference.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "openapi"; }
};

}  // namespace tavolin::edges::semantic::openapi
