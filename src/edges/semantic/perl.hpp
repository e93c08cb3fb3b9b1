// Perl edges: a fragment to the files of the modules it loads with use and
// require, to the packages it inherits from, and to the packages and subs its
// method calls and identifiers name.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::perl {

// Group 1: the word after a use at a line start.
extern const util::Lazy<util::Regex> USE_RE;
// Group 1: a quoted file operand, or group 2: a bareword module; exactly one takes part.
extern const util::Lazy<util::Regex> REQUIRE_RE;
// Group 1: the name of a package statement.
extern const util::Lazy<util::Regex> PACKAGE_RE;
// Group 1: the name of a sub declared at a line start.
extern const util::Lazy<util::Regex> SUB_RE;
// Group 1: the first quoted parent of use parent/base, or group 2: of an @ISA assignment.
extern const util::Lazy<util::Regex> PARENT_RE;
// Group 2: the method of a call written word->method.
extern const util::Lazy<util::Regex> ARROW_CALL_RE;

// Words after use that load no project module.
extern const util::Lazy<std::unordered_set<std::string_view>> PRAGMAS;

// A ".pl", ".pm" or ".t" path, in any letter case.
bool is_perl_file(std::string_view path);
// The subs the text declares, case kept.
NameSet sub_names(std::string_view text);
// The modules and files loaded with use (pragmas left out) and require, as written.
NameSet used_modules(std::string_view text);
// The part after the last "::", or the whole name.
std::string_view last_component(std::string_view name);

class PerlEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates named like the modules the changed Perl files load.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "perl"; }
};

}  // namespace tavolin::edges::semantic::perl
