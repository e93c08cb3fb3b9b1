// OCaml edges: an open or include to the module's .ml and .mli files and to
// the fragments defining the module's name, a qualified name to the
// fragments defining its qualifier, and identifiers to the fragments
// defining them.
#pragma once

#include <array>
#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::ocaml {

// Group 1 of each, at a line start: an opened, included or defined module;
// a let-bound name; a declared value; a defined type.
extern const util::Lazy<util::Regex> OPEN_RE;
extern const util::Lazy<util::Regex> INCLUDE_RE;
extern const util::Lazy<util::Regex> MODULE_RE;
extern const util::Lazy<util::Regex> LET_RE;
extern const util::Lazy<util::Regex> VAL_RE;
extern const util::Lazy<util::Regex> TYPE_RE;
// Group 1: the capitalised qualifier of a dotted name, anywhere.
extern const util::Lazy<util::Regex> MODULE_REF_RE;

// The files a module's lower-cased name stands for, tried in this order.
inline constexpr std::array<std::string_view, 2> MODULE_FILE_SUFFIXES = {".ml", ".mli"};

// A ".ml" or ".mli" path, in any letter case.
bool is_ocaml_file(std::string_view path);
// The modules, let-bound names, values and types the text defines, case kept.
NameSet extract_definitions(std::string_view text);
// The modules the text opens or includes.
NameSet extract_opens(std::string_view text);
// The qualifiers of the text's dotted names.
NameSet extract_module_refs(std::string_view text);

class OCamlEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates named like the modules the changed OCaml files open or qualify with.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "ocaml"; }
};

}  // namespace tavolin::edges::semantic::ocaml
