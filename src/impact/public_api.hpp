// Whether a change alters a definition's public surface: an exported (or, in
// Kotlin, effectively public) definition whose header is not found as it was
// at the base revision. Such changes become "public_api" contract entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "impact/analysis_context.hpp"
#include "types/fragment.hpp"

namespace tavolin::impact {

// A Go path: the symbol starts with A-Z. Otherwise the text (leading white
// space removed) starts with "pub ", "export ", "public ", "module.exports"
// or "exports.".
bool is_exported(std::string_view path, const std::optional<std::string>& symbol, std::string_view text);

// Kotlin: a public declaration whose signature differs from (or is missing
// in) the base revision's facts. Others: exported, in a public Rust module,
// and the header, white space normalised, not found in the base file; a
// base file that cannot be read counts as a change.
bool public_api_changed(AnalysisContext& analysis, const types::Fragment& definition);

}  // namespace tavolin::impact
