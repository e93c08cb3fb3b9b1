// Symbol targeting: a request that names a definition instead of a diff
// range. The query's definitions are found in the repository (files naming
// the symbol, at most 256 of them parsed) and handed on as a change set whose
// ranges are exactly their line spans, so that scoring seeds them alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/change_collection.hpp"
#include "pipeline/request/run_error.hpp"
#include "pipeline/request/symbol_query_error.hpp"
#include "types/fragment.hpp"

namespace tavolin::source { struct SourceReader; }

namespace tavolin::pipeline {

// At most this many files naming the symbol are parsed.
inline constexpr size_t kSymbolCandidateLimit = 256;

// NAME, PATH:NAME or a qualified Owner.NAME (segments joined by "." or "::").
struct SymbolQuery {
  std::optional<std::string> path;  // as the query spelled it
  std::vector<std::string> segments;
  std::string qualified;  // the segments joined with "."
  std::string name;       // the last segment
  std::optional<std::string> owner;  // the segment before it
};

// PATH is split off at the last ":" that is not part of "::"; every segment
// must be an identifier, or the query is malformed.
Result<SymbolQuery, SymbolQueryError> parse_symbol_query(std::string_view query);

// The name text split at "::", each piece split again at ".", empty pieces kept.
std::vector<std::string> query_segments(std::string_view name_text);

// The sentence of a parse status ("parse_timeout", "parse_partial",
// "no_grammar", "unreadable", "too_large"; anything else "parse failed").
std::string_view parse_status_text(std::string_view status);

// Why a code file was not analysed in full, with the lines its parse broke on.
struct ParseCheck {
  std::string_view reason;      // "no_grammar", "parse_timeout", "parse_partial" or "parse_failed"
  std::vector<uint32_t> lines;  // the error lines of the last two
};

// The parse check of a file read at `path` (through `reader` when given):
// nothing for a file that is not code, cannot be read, or parses cleanly;
// "parse_partial" rather than "parse_failed" when the file `defines` something.
std::optional<ParseCheck> parse_check(source::SourceReader* reader, const std::string& root, const std::string& path,
                                      bool defines);

// Whether parse_check reads the file: a code file with a grammar. The check of
// any other file is known without its text.
bool parse_check_reads(const std::string& path);

// The parse check of a code file with a grammar whose text is `bytes`.
std::optional<ParseCheck> parse_check_of_text(const std::string& path, const std::string& bytes, bool defines);

// The extended regular expression of a definition of `name` (metacharacters escaped).
std::string definition_pattern(std::string_view name);

// The fragments, in order, that define `name` within `owner` (any owner when
// none); files are read below `root` for the Kotlin owner test.
std::vector<const types::Fragment*> definition_matches(const std::string& root, std::span<const types::Fragment> fragments,
                                                       std::string_view name,
                                                       const std::optional<std::string>& owner);

// A change set of the query's definitions, or a SymbolQueryError (malformed,
// or no definition found), or the error of the search for files naming it.
RunResult<CollectedChanges> target_symbol(const std::string& root, const std::vector<std::string>& paths,
                                          std::string_view query, const resource::BudgetHandle& budget,
                                          platform::Instant start);

}  // namespace tavolin::pipeline
