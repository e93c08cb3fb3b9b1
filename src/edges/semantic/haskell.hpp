// Haskell edges: a fragment to the fragments whose module header declares a
// module it imports (and the files named like that module), to the classes
// and types of its instance declarations, and to the fragments defining the
// types, classes and top-level functions it names; and the discover step
// that proposes files named like its imports and module headers.
#pragma once

#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::semantic::haskell {

// ".hs" or ".lhs", in any letter case.
bool is_haskell_file(std::string_view path);
// The modules of the text's import lines, as written.
NameSet extract_imports(std::string_view text);
// The modules the text's module headers declare.
NameSet extract_module_names(std::string_view text);

// Keywords, Prelude names and common types whose uses never link.
extern const util::Lazy<std::unordered_set<std::string_view>> HASKELL_KEYWORDS;

class HaskellEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "haskell"; }
};

}  // namespace tavolin::edges::semantic::haskell
