// Swift edges: a fragment to the files of the modules it imports, and to the
// fragments that define the types it conforms to, extends or mentions. Types
// resolve by name alone, in any case.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::swift {

extern const util::Lazy<util::Regex> IMPORT_RE;
extern const util::Lazy<util::Regex> TYPE_DEF_RE;
extern const util::Lazy<util::Regex> FUNC_DEF_RE;
extern const util::Lazy<util::Regex> CONFORMANCE_RE;
extern const util::Lazy<util::Regex> EXTENSION_RE;
extern const util::Lazy<util::Regex> TYPE_REF_RE;

// ".swift" in any letter case.
bool is_swift_file(std::string_view path);
// The types and functions the text defines.
NameSet extract_definitions(std::string_view text);
// The modules the text's import lines name.
NameSet extract_imports(std::string_view text);
// The capitalised names after the colon of class, struct, enum and actor declarations.
NameSet extract_conformances(std::string_view text);

class SwiftEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "swift"; }
};

}  // namespace tavolin::edges::semantic::swift
