// Whether a change to a definition leaves its callers working: every hunk
// that touches it only appends parameters with defaults (or optional,
// variadic or rest parameters) or trailing members with defaults. A textual
// test over the definition's header and the hunks' lines; nothing is parsed
// with a grammar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "change_class/runs.hpp"
#include "types/fragment.hpp"

namespace tavolin::impact {

// A call signature cut at its outermost parentheses, each part white-space collapsed.
struct SignatureParts {
  std::string head;
  std::vector<std::string> parameters;
  std::string tail;
  bool operator==(const SignatureParts&) const = default;
};

// The header of a definition's content: up to "=>", "{" or a line ending in
// ":" or ";", at most 12 lines, decorators skipped.
std::string definition_header(std::string_view content);

// The number of lines from the definition's first line to the end of its
// header, decorator lines included.
uint32_t header_line_count(std::string_view content);

// Head, parameters and tail around the first "(" and its match; none without both.
std::optional<SignatureParts> parse_signature(std::string_view text);

// True when the text after the parameter's first "=" is "..." or a "Field(..." marker.
bool is_required_default(std::string_view parameter);

// True when the definition has overlapping hunks and every one is a compatible extension.
bool is_compatible(const types::Fragment& definition, const std::vector<const change_class::ChangeRun*>& hunks);

}  // namespace tavolin::impact
