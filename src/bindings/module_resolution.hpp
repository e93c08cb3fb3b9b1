// Module specifiers as one repository file writes them (./util, ../lib/x.js,
// react, @scope/pkg/sub, .models, pkg.mod) turned into the repository file
// they denote, from the set of known paths alone: relative probing with the
// TypeScript extensions, path aliases and base URLs of the governing
// configuration, workspace packages, and Python's source-root rules.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/context.hpp"

namespace tavolin::bindings {

enum class ModuleFamily : uint8_t { Python = 0, Script = 1, Other = 2 };

// By the lower-cased extension of the last component.
ModuleFamily module_family(std::string_view path);

// Components split at "/" and backslash; root, "." and empty components
// dropped; ".." takes the previous component and never climbs above the root.
std::string normalize_path(std::string_view path);

// join(a, b) normalised: b when it is rooted or a is empty.
std::string join_normalized(std::string_view a, std::string_view b);

// The text before the last "/", "" when there is none.
std::string_view parent_dir(std::string_view path);

// The first known file among the base, the base with each script extension,
// the base as a directory with an index file, and a ".js"/".jsx"/".mjs" base
// rewritten to TypeScript.
std::optional<std::string> try_ts_extensions(const BindingContext& context, const std::string& base);

struct PathMatch {
  std::string capture;
  size_t specificity = 0;  // prefix length; an exact pattern outranks all
  const std::vector<std::string>* targets = nullptr;
};
inline constexpr size_t EXACT_SPECIFICITY = std::numeric_limits<size_t>::max();

std::optional<PathMatch> match_path_pattern(std::string_view specifier, const PathAlias& alias);

// The whole resolution, cached per (importer, specifier). Never fails.
ModuleResolution resolve_module_specifier(BindingContext& context, const std::string& importer,
                                          const std::string& specifier);

// Known paths equal to a or b or ending with "/" and one of them, in the
// set's order; only paths of a's or b's last component are looked at.
std::vector<std::string> module_file_matches(BindingContext& context, std::string_view a, std::string_view b);

// The candidates whose source root (the path less the first listed suffix
// that ends it) is empty or a prefix of the importer, and those no suffix ends.
std::vector<std::string> same_root_matches(const std::vector<std::string>& candidates,
                                           const std::vector<std::string>& suffixes, std::string_view importer);

}  // namespace tavolin::bindings
