// Definition names read from a fragment's own text, for fragments that reach
// the document without a symbol: a fixed, ordered list of line-anchored
// patterns per group of kinds, compiled once per process.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/fragment.hpp"
#include "util/regex.hpp"

namespace tavolin::render {

// The most characters of a heading kept as a section's symbol.
inline constexpr size_t MAX_HEADING_CHARS = 50;

using PatternList = std::vector<std::unique_ptr<util::Regex>>;

// The patterns tried for a kind, in order; none for kinds without a list.
const PatternList* symbol_patterns(types::FragmentKind kind);

// Group 1 of the first pattern that matches with it, trimmed (a heading cut
// to MAX_HEADING_CHARS characters); none when no pattern yields a name.
std::optional<std::string> symbol_from_text(types::FragmentKind kind, std::string_view text);

}  // namespace tavolin::render
