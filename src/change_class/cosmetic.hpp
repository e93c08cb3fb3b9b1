// The cosmetic-change test: whether a changed-line run changes nothing but
// layout (white space, comments, quote style, optional punctuation, the order
// of imports and of the names they import, a uniform change of indentation).
// Both sides of the run are reduced to one normal form under comment rules
// chosen from the file's extension and compared. Pure: no files, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "change_class/runs.hpp"

namespace tavolin::change_class {

struct CommentStyle {
  bool hash_comments = false;
  bool hash_anywhere = false;
  bool c_style = false;
  bool python = false;
  bool javascript_family = false;
  bool significant_indentation = false;
};

// The style of a lower-case extension without its dot ("" for none).
CommentStyle comment_style_for(std::string_view extension);

using Tokens = std::vector<std::string>;

inline constexpr std::string_view kContinues = "<continues>";

struct NormalizedCode {
  std::vector<Tokens> imports;  // sorted
  Tokens code;                  // with continuation markers
  std::vector<uint64_t> indents;  // ranks

  bool operator==(const NormalizedCode&) const = default;
};

bool classify_file_change(const ChangeRun& run);

NormalizedCode normalize_code_lines(const RunLines& lines, const CommentStyle& style,
                                    const std::optional<std::string_view>& before,
                                    const std::optional<std::string_view>& after);

// Leading white space: a tab counts 8, any other white-space character 1.
uint64_t indent_width(std::string_view line);

Tokens drop_optional_punctuation(const Tokens& tokens, const CommentStyle& style);

Tokens normalize_import(const Tokens& tokens, const CommentStyle& style);

}  // namespace tavolin::change_class
