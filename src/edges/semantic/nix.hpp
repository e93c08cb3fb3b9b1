// Nix edges: a fragment to the files it loads by relative path (import and
// callPackage operands and any other "./" path it writes), a directory
// standing for its default.nix.
#pragma once

#include <array>
#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::nix {

// Group 1: the path operand of an import.
extern const util::Lazy<util::Regex> IMPORT_RE;
// Group 1: the path operand of a callPackage.
extern const util::Lazy<util::Regex> CALL_PACKAGE_RE;
// The whole match: a "./" path anywhere.
extern const util::Lazy<util::Regex> DOT_SLASH_RE;

// Appended in order to a loaded path: the path itself, then its directory's default.nix.
inline constexpr std::array<std::string_view, 2> NIX_SUFFIXES = {"", "/default.nix"};

// A ".nix" path, in any letter case.
bool is_nix_file(std::string_view path);
// Every path the text loads or writes with "./", case kept.
NameSet collect_import_paths(std::string_view text);

class NixEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // The candidates the changed Nix files load by relative path.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "nix"; }
};

}  // namespace tavolin::edges::semantic::nix
