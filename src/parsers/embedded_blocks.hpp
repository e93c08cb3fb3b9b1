// Script and style blocks of HTML, Vue and Svelte files: their raw text is
// parsed again as JavaScript, TypeScript, TSX or CSS, walked for definitions,
// and the fragments are added to the host file with host line numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "types/fragment.hpp"
#include "util/shared_text.hpp"

namespace tavolin::parsers::tree_sitter_strategy {

// Appends the fragments of every script and style block below `node`; the
// caller passes the host tree's root and depth 0.
void parse_embedded_blocks(TSNode node, std::string_view host_text, const SharedText& host_path,
                           std::vector<types::Fragment>& host_fragments, uint32_t depth);

// The value of the start tag's attribute `name` (ASCII case ignored), trimmed,
// unquoted, cut before any ";" and ASCII lower-cased; "" for a bare attribute.
std::optional<std::string> start_tag_attribute(TSNode tag, std::string_view text, std::string_view name);

}  // namespace tavolin::parsers::tree_sitter_strategy
