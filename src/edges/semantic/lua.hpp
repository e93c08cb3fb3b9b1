// Lua edges: a fragment to the files it loads with require or dofile, to the
// fragments defining the functions it calls, and, through the receivers of
// obj:m(...) and mod.f(...) calls, to fragments defining such names.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::lua {

bool is_lua_file(std::string_view path);
// The quoted arguments of require and dofile calls, as written.
NameSet extract_requires(std::string_view text);
// Function names: the part after the last "." or ":" of a function statement,
// and locals assigned a function literal.
NameSet extract_function_defs(std::string_view text);

class LuaEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "lua"; }
};

}  // namespace tavolin::edges::semantic::lua
