// The table of the 40 languages the tree-sitter strategy parses (extensions,
// name, definition node kinds) and the mapping from a path to its row.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tavolin::parsers::tree_sitter_strategy {

struct LanguageSpec {
  std::span<const std::string_view> extensions;  // lower case, with the dot
  std::string_view name;                         // also the GrammarRegistry key
  std::span<const std::string_view> definition_kinds;
  std::span<const std::string_view> barren_kinds = {};  // node types that hold no definition
  std::span<const std::string_view> gated_kinds = {};   // ... unless their text holds the gate word
  std::string_view gate_word = {};
};

// In table order: an extension selects the first row that lists it.
extern const std::array<LanguageSpec, 40> LANGUAGE_SPECS;

// The row for a path: by the text after the path's last "." (ASCII lower
// case), else by its file name through the file-name language map; nullptr
// when neither names a row.
const LanguageSpec* spec_for_path(std::string_view path);

// The row of exactly that language name, or nullptr.
const LanguageSpec* spec_named(std::string_view name);

}  // namespace tavolin::parsers::tree_sitter_strategy
