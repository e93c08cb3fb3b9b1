// Zig edges: a fragment to the files it imports, to the fragments defining
// the capitalised names it uses, and to those defining the functions it calls.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::zig {

// Group 1 of each: an import specifier; a function defined at a line start; a
// struct, union or enum bound to a const at a line start; a capitalised word;
// the word before "(".
extern const util::Lazy<util::Regex> ZIG_IMPORT_RE;
extern const util::Lazy<util::Regex> ZIG_FN_DEF_RE;
extern const util::Lazy<util::Regex> ZIG_TYPE_DEF_RE;
extern const util::Lazy<util::Regex> ZIG_TYPE_REF_RE;
extern const util::Lazy<util::Regex> ZIG_CALL_RE;

// Words before "(" that are never calls of a project function.
extern const util::Lazy<std::unordered_set<std::string_view>> ZIG_KEYWORDS;

// A ".zig" path, in any letter case.
bool is_zig_file(std::string_view path);
// The functions and types the text defines, case kept.
NameSet extract_definitions(std::string_view text);
// The @import specifiers, as written.
NameSet extract_imports(std::string_view text);

class ZigEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates named like what the changed Zig files import.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "zig"; }
};

}  // namespace tavolin::edges::semantic::zig
