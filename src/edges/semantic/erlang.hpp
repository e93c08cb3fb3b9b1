// Erlang edges: a fragment to the files it includes, to the fragments whose
// -module attribute declares the modules it names as behaviour, import or
// remote-call target, and to the fragments defining the functions it mentions.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::erlang {

bool is_erlang_file(std::string_view path);
// The heads of function clauses at line starts.
NameSet extract_function_defs(std::string_view text);

class ErlangEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "erlang"; }
};

}  // namespace tavolin::edges::semantic::erlang
