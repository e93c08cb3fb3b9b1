// Nim edges: a fragment to the project modules it imports or includes by
// relative path, and to the Nim fragments defining the routines it calls and
// the types it instantiates with brackets.
#pragma once

#include <array>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::nim {

// Group 1: the import list of one line, up to a "#" comment.
extern const util::Lazy<util::Regex> IMPORT_RE;
// Group 1: the module of a from-import.
extern const util::Lazy<util::Regex> FROM_IMPORT_RE;
// Group 1: an included path.
extern const util::Lazy<util::Regex> INCLUDE_RE;
// Group 1: a routine defined at a line start.
extern const util::Lazy<util::Regex> PROC_RE;
// Group 1: a type defined on an indented line of a type section.
extern const util::Lazy<util::Regex> TYPE_RE;
// Group 1: a name before "(" or "[".
extern const util::Lazy<util::Regex> CALL_RE;

// Called names that never link: keywords and common system routines.
extern const util::Lazy<std::unordered_set<std::string_view>> NIM_KEYWORDS;

// Appended to an import: "a/b" stands for "a/b.nim".
inline constexpr std::array<std::string_view, 1> IMPORT_SUFFIXES = {".nim"};

// A ".nim" or ".nims" path, in any letter case.
bool is_nim_file(std::string_view path);
// The routines and types the text defines, case kept.
NameSet extract_definitions(std::string_view text);
// The project modules the text imports, from-imports or includes; bracket
// groups expanded, "as" aliases dropped, std/ and pkg/ modules left out.
NameSet extract_imports(std::string_view text);

class NimEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // The candidates the changed Nim files import by relative path.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "nim"; }
};

}  // namespace tavolin::edges::semantic::nim
