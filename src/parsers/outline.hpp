// The definition outline of one version of a file: every named definition
// with its first source line, its span and the definition it is nested in,
// recognised by words in node types so that it works alike for every grammar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace tavolin::parsers::tree_sitter_strategy {

struct OutlineEntry {
  std::optional<uint64_t> parent;  // index of the enclosing entry
  std::string name;
  std::string first_line;  // from the start of the definition (or its wrapper) to the end of that line
  uint32_t start_line;     // of the outermost decorator or export wrapper, else of the node
  uint32_t end_line;
};

bool is_outline_kind(std::string_view type);

// Nothing when the path has no language row, the row no grammar, or the parse no tree.
std::optional<std::vector<OutlineEntry>> definition_outline(std::string_view path, std::string_view text);

// Appends the entries of `node`'s subtree in source order. The bodies of
// functions and methods are not searched.
void collect_outline(TSNode node, std::string_view text, std::optional<uint64_t> parent,
                     std::vector<OutlineEntry>& list);

}  // namespace tavolin::parsers::tree_sitter_strategy
