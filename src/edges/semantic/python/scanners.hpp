// The readers of Python text: the patterns that define what a call, a
// capitalised name, a definition and an import are, and beside the first
// three the hand scan of plain ASCII text, which must give each pattern's
// captures (tested by PythonToolkit.HandScanGivesEachPatternsCaptures and
// its drawn texts). Text only: nothing is parsed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::edges::semantic::python {

// A path with one of the Python extensions.
bool is_python_path(std::string_view path);

// Words that look like calls but never name a definition of the project.
extern const util::Lazy<std::unordered_set<std::string_view>> PY_KEYWORDS;

// Group 1: the first dotted module of an "import" line.
extern const util::Lazy<util::Regex> IMPORT_PATTERN;
// Group 1: the module of a "from" line as written; group 2: the rest after "import".
extern const util::Lazy<util::Regex> FROM_IMPORT_PATTERN;
// Group 1: a name followed by "(".
extern const util::Lazy<util::Regex> CALL_PATTERN;
// Group 1: an identifier beginning with an ASCII capital.
extern const util::Lazy<util::Regex> TYPE_NAME_PATTERN;
// Group 1: the name a def, async def or class line defines.
extern const util::Lazy<util::Regex> DEFINITION_PATTERN;

// One "from M import ..." statement: the resolved module and the imported names in order.
struct FromImport {
  std::string module;
  std::vector<std::string> names;
  bool operator==(const FromImport&) const = default;
};

struct PythonImports {
  std::unordered_set<std::string> modules;  // every imported module with its dotted prefixes
  std::vector<FromImport> from_imports;      // in statement order
};

// Group 1 of each match of CALL_PATTERN, TYPE_NAME_PATTERN and
// DEFINITION_PATTERN, left to right, as for_each_match gives it; plain ASCII
// text is read by hand to the same captures.
std::vector<std::string_view> call_names(std::string_view text);
std::vector<std::string_view> capitalized_names(std::string_view text);
std::vector<std::string_view> defined_names(std::string_view text);
// The called names, keywords left out.
std::unordered_set<std::string> extract_calls(std::string_view text);
// Every capitalised identifier, unfiltered.
std::unordered_set<std::string> extract_capitalized_names(std::string_view text);
// Adds the module and each of its dotted prefixes (a.b.c: a, a.b, a.b.c).
void add_module_prefixes(std::unordered_set<std::string>& modules, std::string_view module);
// The absolute dotted module a module text names from `file`; nothing when
// its dots climb above the path, or name a directory without a module name
// and nothing follows them.
std::optional<std::string> resolve_module(std::string_view module, std::string_view file, Root root);
// Plain imports first, then from-imports whose module resolves. Never fails.
PythonImports extract_imports(std::string_view text, std::string_view file, Root root);
// What extract_imports's modules are made of, before anything is resolved
// against the file: "i" and each plain import's module, "f" and each
// from-import's module as written, the plain imports first, each in text order.
std::vector<std::string> import_module_texts(std::string_view text);
// The modules of those texts from `file`: extract_imports's modules of the
// text they came from (tested by PythonToolkit.ImportTextsGiveTheModules).
std::unordered_set<std::string> imported_modules(std::span<const std::string> texts, std::string_view file, Root root);

// --- the hand scan of ASCII text -------------------------------------------------
// The patterns are the definition. In plain ASCII text, nearly all of it, their
// \w is [A-Za-z0-9_] (util::is_ascii_word_byte), \s is tab, line feed,
// vertical tab, form feed, carriage return and space, and their lines end at
// line feeds; there the captures are read by hand and equal the patterns'
// captures. Templates, so that the build hands each name straight on.
namespace scan {

inline bool is_word(char c) { return util::is_ascii_word_byte(c); }
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// [A-Za-z_]: a word byte that may start a name.
inline bool is_name_start(char c) { return util::is_ascii_word_byte(c) && !(c >= '0' && c <= '9'); }

inline size_t skip_word(std::string_view t, size_t i) {
  while (i < t.size() && is_word(t[i])) ++i;
  return i;
}
inline size_t skip_spaces(std::string_view t, size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// Each "(" with a word and white space before it: a word takes part in at
// most one call, and the word before a "(" is whole, so it starts at a
// boundary; it names a call when it starts with a letter or "_".
template <class OnName>
void scan_calls(std::string_view t, OnName&& on_name) {
  for (size_t paren = t.find('('); paren != std::string_view::npos; paren = t.find('(', paren + 1)) {
    size_t end = paren;
    while (end > 0 && is_space(t[end - 1])) --end;
    size_t start = end;
    while (start > 0 && is_word(t[start - 1])) --start;
    if (start < end && is_name_start(t[start])) on_name(t.substr(start, end - start));
  }
}

// Each word that starts with an upper-case letter.
template <class OnName>
void scan_capitalized(std::string_view t, OnName&& on_name) {
  for (size_t i = util::first_ascii_upper(t, 0); i < t.size(); i = util::first_ascii_upper(t, i)) {
    const size_t end = skip_word(t, i);
    if (i == 0 || !is_word(t[i - 1])) on_name(t.substr(i, end - i));
    i = end;
  }
}

// From each line start, white space (line feeds too), then "def", "class" or
// "async" white space "def", white space, and the name. Line starts inside
// one run of white space reach the same word, so a failed attempt goes on
// at the line after that word.
template <class OnName>
void scan_definitions(std::string_view t, OnName&& on_name) {
  auto keyword_end = [&](size_t at) -> size_t {
    std::string_view rest = t.substr(at);
    if (rest.starts_with("def")) return at + 3;
    if (rest.starts_with("class")) return at + 5;
    if (!rest.starts_with("async")) return 0;
    const size_t def = skip_spaces(t, at + 5);
    return def > at + 5 && t.substr(def).starts_with("def") ? def + 3 : 0;
  };
  size_t line = 0;
  while (line < t.size()) {
    const size_t first = skip_spaces(t, line);
    size_t from = first;
    if (const size_t after = keyword_end(first); after != 0) {
      const size_t name = skip_spaces(t, after);
      if (name > after && name < t.size() && is_name_start(t[name])) {
        from = skip_word(t, name);
        on_name(t.substr(name, from - name));
      }
    }
    const size_t newline = t.find('\n', from);
    if (newline == std::string_view::npos) return;
    line = newline + 1;
  }
}

// Group 1 of every match, for text that is not plain ASCII.
template <class OnName>
void pattern_captures(const util::Regex& pattern, std::string_view text, OnName&& on_name) {
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    if (std::optional<std::string_view> name = m.group(text, 1)) on_name(*name);
  });
}

}  // namespace scan

// The three patterns that have a hand scan.
enum class Capture { Call, Capitalized, Definition };

// Group 1 of each match of CALL_PATTERN, TYPE_NAME_PATTERN or
// DEFINITION_PATTERN in `text`, left to right; `ascii` says the text is
// plain ASCII, which the hand scan then reads.
template <Capture kind, class OnName>
void for_each_capture(std::string_view text, bool ascii, OnName&& on_name) {
  if (!ascii) {
    const util::Regex& pattern = kind == Capture::Call          ? *CALL_PATTERN
                                 : kind == Capture::Capitalized ? *TYPE_NAME_PATTERN
                                                                : *DEFINITION_PATTERN;
    scan::pattern_captures(pattern, text, on_name);
  } else if constexpr (kind == Capture::Call) {
    scan::scan_calls(text, on_name);
  } else if constexpr (kind == Capture::Capitalized) {
    scan::scan_capitalized(text, on_name);
  } else {
    scan::scan_definitions(text, on_name);
  }
}

}  // namespace tavolin::edges::semantic::python
