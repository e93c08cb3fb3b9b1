// The readers of Go text: the patterns that define what a package clause,
// an import, a declaration and a use of an exported name are, and beside each
// the hand scanner the builder runs instead, which must find exactly the
// pattern's matches (tested by GoExtraction.ReferencesAreThePatternsMatches
// and GoScanners.DeclarationsAreThePatternsMatches). Text only: nothing is parsed.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/lazy.hpp"
#include "util/regex.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::edges::semantic::go {

// One imported package: an optional alias, "." or "_", then the quoted path (group 1).
extern const util::Lazy<util::Regex> IMPORT_LINE_PATTERN;
// The package clause; group 1 the package name.
extern const util::Lazy<util::Regex> PACKAGE_PATTERN;
// An exported type declared at line start; group 1 its name.
extern const util::Lazy<util::Regex> TYPE_DEF_PATTERN;
// An exported function or method declared at line start; group 1 its name.
extern const util::Lazy<util::Regex> FUNC_DEF_PATTERN;
// A capitalised name before "("; group 1 the name.
extern const util::Lazy<util::Regex> CALL_PATTERN;
// Any capitalised identifier; group 1.
extern const util::Lazy<util::Regex> EXPORTED_NAME_PATTERN;
// qualifier.Name; group 1 the qualifier, group 2 the name.
extern const util::Lazy<util::Regex> QUALIFIED_PATTERN;
// A package initialiser declared at line start.
extern const util::Lazy<util::Regex> INIT_FUNC_PATTERN;

// The uses of exported names one text makes, each set without repeats. The
// names are views into the text: a build reads them for every Go fragment and
// keeps none of them.
struct GoReferences {
  std::unordered_set<std::string_view> calls;           // Name( without a qualifier
  std::unordered_set<std::string_view> selector_calls;  // x.Name(
  std::unordered_set<std::string_view> exported_names;  // Name, not after "." or "type"
  std::set<std::pair<std::string_view, std::string_view>> qualified;  // (pkg, Name)
};

// What one text declares, names lower-cased as the build's tables key them.
struct Declarations {
  std::optional<std::string> package;  // lower-cased, of the first package clause
  std::vector<std::string> type_names;
  std::vector<std::string> function_names;
  std::unordered_set<std::string> imports;  // as written
  bool declares_init = false;
};

// The import paths of single import lines and of import blocks.
std::unordered_set<std::string> extract_imports(std::string_view text);
// The first package clause's name, case kept.
std::optional<std::string> extract_package(std::string_view text);
GoReferences extract_references(std::string_view text);

// The declarations as the patterns' own searches over the whole text find them.
Declarations declarations_by_search(std::string_view text);
// The same declarations, the patterns tried only at the lines whose first
// word is a keyword; equals declarations_by_search's answer, type and
// function names as sets.
Declarations declarations_of(std::string_view text);

// The last segment of a slash-separated path or import, the whole text without a slash.
inline std::string_view after_last_slash(std::string_view text) {
  size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// --- the scan of uses ----------------------------------------------------------
// Templates, so that the build hands each use straight to its numbering.

// White space then "(" at `at`; the pattern decides past the first non-ASCII byte.
bool opens_call(std::string_view text, size_t at);
// The leftmost pkg.Name match at or after `from`, as QUALIFIED_PATTERN's own search finds it.
std::optional<util::RegexMatch> find_qualified(std::string_view text, size_t from);
// The text without its trailing white space, equal to util::trim_white_end's answer.
std::string_view trimmed_before(std::string_view text);

// visit(start, end) for every match of the exported-name pattern, as its own
// scan finds them: a match is a capital with no word before it and the word
// run after it, which plain bytes decide while both neighbours are ASCII.
// Next to a non-ASCII byte the pattern decides, from that capital on. Equals
// EXPORTED_NAME_PATTERN's matches; tested by
// GoExtraction.ReferencesAreThePatternsMatches.
template <class Visit>
void for_each_exported_name(std::string_view text, Visit&& visit) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (text[i] < 'A' || text[i] > 'Z') {
      ++i;
      continue;
    }
    const unsigned char before = i == 0 ? ' ' : static_cast<unsigned char>(text[i - 1]);
    size_t end = i + 1;
    while (end < n && util::is_ascii_word_byte(static_cast<unsigned char>(text[end]))) ++end;
    if (before >= 0x80 || (end < n && static_cast<unsigned char>(text[end]) >= 0x80)) {
      std::optional<util::RegexMatch> m = EXPORTED_NAME_PATTERN->find(text, i);
      if (!m) return;
      visit(m->groups[1]->first, m->groups[1]->second);
      i = m->end;
    } else if (util::is_ascii_word_byte(before)) {
      i = end;
    } else {
      visit(i, end);
      i = end;
    }
  }
}

// Every use of an exported name in the text, in text order, handed to
// refs.call(name), refs.selector_call(name), refs.exported(name), then
// refs.qualified(package, name): CALL_PATTERN's, EXPORTED_NAME_PATTERN's and
// QUALIFIED_PATTERN's matches, tested by GoExtraction.ReferencesAreThePatternsMatches.
template <class Refs>
void for_each_reference(std::string_view text, Refs& refs) {
  // One scan for both kinds: the call pattern's matches are the capitalised
  // words it shares with the name pattern that an opening parenthesis follows.
  for_each_exported_name(text, [&](size_t start, size_t end) {
    const std::string_view name = text.substr(start, end - start);
    const std::string_view before = trimmed_before(text.substr(0, start));
    if (opens_call(text, end) && !before.ends_with("func")) {
      if (before.ends_with('.')) refs.selector_call(name);
      else refs.call(name);
    }
    if (!before.ends_with('.') && !before.ends_with("type")) refs.exported(name);
  });
  for (std::optional<util::RegexMatch> m = find_qualified(text, 0); m; m = find_qualified(text, m->end))
    refs.qualified(m->group(text, 1).value(), m->group(text, 2).value());
}

}  // namespace tavolin::edges::semantic::go
