// dbt edges: a templated SQL fragment to the files its ref(...) and
// source(...) expressions name, and to the fragments defining the macros it
// calls. Only fragments holding a dbt marker take part.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::semantic::dbt {

// Jinja words that are never macro calls.
extern const util::Lazy<std::unordered_set<std::string_view>> JINJA_KEYWORDS;

bool is_dbt_fragment(const types::Fragment& fragment);
NameSet extract_refs(std::string_view text);
NameSet extract_sources(std::string_view text);
NameSet extract_macro_calls(std::string_view text);

class DbtEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "dbt"; }
};

}  // namespace tavolin::edges::semantic::dbt
