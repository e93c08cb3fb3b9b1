// Ruby edges: a fragment to the files it requires, to the modules it mixes
// in, and to the fragments that define the constants it names.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::ruby {

extern const util::Lazy<util::Regex> REQUIRE_RE;
extern const util::Lazy<util::Regex> DEF_RE;
extern const util::Lazy<util::Regex> MIXIN_RE;
extern const util::Lazy<util::Regex> CONST_RE;

// ".rb", ".rake" or ".gemspec", in any letter case.
bool is_ruby_file(std::string_view path);
// The last "::" component of every class, module and method the text defines.
NameSet defined_names(std::string_view text);
// The quoted operands of the text's require and require_relative lines.
NameSet required_paths(std::string_view text);

class RubyEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "ruby"; }
};

}  // namespace tavolin::edges::semantic::ruby
