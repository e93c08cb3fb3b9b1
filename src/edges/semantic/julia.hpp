// Julia edges: a fragment to the files its using/import lists and include
// calls name, and to the fragments defining the capitalised names (as types)
// and identifiers (as functions) it mentions.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::julia {

bool is_julia_file(std::string_view path);

// Structs, abstract types, functions, macros and short-form definitions.
NameSet extract_definitions(std::string_view text);

struct References {
  NameSet modules;        // from using and import lists
  NameSet include_paths;  // from include("...") calls, as written
};
References extract_references(std::string_view text);

class JuliaEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "julia"; }
};

}  // namespace tavolin::edges::semantic::julia
