// Two services other stages ask about a file's text, each behind a
// process-wide cache keyed by (language, text): parse health (clean, the
// first error lines, timed out, or no grammar) and the masked source (comments
// and string literals blanked byte for byte, interpolated expressions kept).
// A masked source can also be told as the bytes it blanked (`BlankedForm`),
// small enough for a record kept between requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "util/shared_text.hpp"

namespace tavolin::parsers::tree_sitter_strategy {

struct ParseOutcome {
  enum class Kind : uint8_t { Clean, ErrorLines, TimedOut, NoGrammar };
  Kind kind = Kind::Clean;
  std::vector<uint32_t> lines;  // ErrorLines: at most 3, 1-based, ascending, distinct

  bool operator==(const ParseOutcome&) const = default;
};

inline constexpr size_t kMaxErrorLines = 3;
// Each cache is emptied just before an insertion once it holds this many entries.
inline constexpr size_t kHealthCacheEntries = 16384;

// Clean, or the first lines that hold an error or a missing node.
ParseOutcome error_lines(const TSTree* tree);

// Stores an outcome for a text parsed as `language` (the language-table name).
void remember_parse_outcome(std::string_view language, std::string_view text, const ParseOutcome& outcome);
// The outcome stored for that text and language, if still cached; never parses.
std::optional<ParseOutcome> remembered_outcome(std::string_view language, std::string_view text);

// The health of `text` under the path's language: NoGrammar without parsing
// when the path has no table row or the row no grammar; a cached answer; or a
// fresh parse (TimedOut when no tree came back), then cached.
ParseOutcome parse_outcome(std::string_view path, std::string_view text);

// `text` with every comment and string literal (delimiters included) replaced
// by spaces, "\n" bytes kept, interpolated expressions inside strings kept (and
// masked again inside); same length and lines as `text`. A text whose every
// line is indented is parsed dedented and re-indented. Nothing when the path
// has no row or grammar, the parse gives no tree, or the result is not UTF-8.
SharedText masked_source(std::string_view path, std::string_view text);

// The masking pass: blanks in `output` (a copy of `source`) what lies in
// comments and strings under `node`, and restores interpolations.
void mask_comments_and_strings(TSNode node, std::string_view source, std::string& output);

// Empties the masked-source cache.
void clear_masked_cache();

// A masked text told by what masking did to its source: the source's first
// `size` bytes, every byte of each [start, end) range but "\n" made " "
// (ranges ascending and disjoint).
struct BlankedForm {
  uint32_t size = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;

  bool operator==(const BlankedForm&) const = default;
};

// The form that gives `masked` from `source`; nothing when `masked` is not
// `source` so blanked.
std::optional<BlankedForm> blanked_form(std::string_view source, std::string_view masked);
// Whether the form's size and ranges lie within a source of `source_size`
// bytes, the ranges in order.
bool blanked_form_fits(const BlankedForm& form, size_t source_size);
// The text the form gives of `source`; nothing when it does not fit `source`.
std::optional<std::string> apply_blanked_form(std::string_view source, const BlankedForm& form);

}  // namespace tavolin::parsers::tree_sitter_strategy
