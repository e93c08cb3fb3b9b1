// Elixir edges: a fragment to the fragments declaring the modules its
// directives (alias, import, use, require, @behaviour) name or its text
// mentions, and to the fragments defining the functions it calls.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::elixir {

bool is_elixir_file(std::string_view path);

// The modules the directives name, with the ones `use` and `@behaviour` name
// kept apart for the weight choice.
struct ModuleRefs {
  NameSet all;
  NameSet used;
  NameSet behaviours;
};
ModuleRefs extract_module_refs(std::string_view text);
NameSet extract_function_defs(std::string_view text);

class ElixirEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "elixir"; }
};

}  // namespace tavolin::edges::semantic::elixir
