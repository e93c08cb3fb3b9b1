// JavaScript and TypeScript edges (Vue and Svelte files included): fragments
// linked to the fragments that define the names they call or write
// capitalised, and every fragment of a file to every fragment of each file it
// imports by relative specifier; and the discover step that follows stems,
// exported names and imports for two hops from the changed files. Text and
// patterns only; nothing is parsed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "pathutil/pathutil.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::javascript {

// Tried after the extensions, in this order.
inline constexpr std::array<std::string_view, 4> INDEX_FILES = {"index.ts", "index.tsx", "index.js", "index.jsx"};

// Words that look like calls but never name a definition of the project.
extern const util::Lazy<std::unordered_set<std::string_view>> JS_KEYWORDS;

// Group 1: a name a declaration at a line start defines.
extern const util::Lazy<util::Regex> DEFINITION_PATTERN;
// Group 1: a name followed by "(".
extern const util::Lazy<util::Regex> CALL_PATTERN;
// Group 1: an identifier beginning with an ASCII capital.
extern const util::Lazy<util::Regex> TYPE_NAME_PATTERN;
// Exactly one of groups 1 (import ... from), 2 (require) and 3 (dynamic import) is the specifier.
extern const util::Lazy<util::Regex> IMPORT_PATTERN;
// Group 1: the text between the braces of a named import.
extern const util::Lazy<util::Regex> NAMED_IMPORT_PATTERN;
// Group 1: a name an export declaration at a line start exports.
extern const util::Lazy<util::Regex> EXPORT_PATTERN;

// A JavaScript, TypeScript, Vue or Svelte path, by its lower-cased extension.
bool is_js_file(std::string_view path);

// The module specifiers of a text.
std::unordered_set<std::string> extract_import_specifiers(std::string_view text);

// The known path a specifier beginning with "." names from `file`: joined to
// the file's directory with "." and ".." collapsed, then as written, with each
// JS/TS extension (replacing only a JS/TS extension), then as a directory with
// an index file. The text returned is the one built, equal as a path to a
// member of `known`.
std::optional<std::string> resolve_relative_import(std::string_view file, std::string_view specifier,
                                                   const pathutil::PathSet& known);

class JavaScriptEdgeBuilder : public EdgeBuilder {
 public:
  // Runs to the end without polling the budget.
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates tied to the changed files by stems, exported names or imports, within two hops.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "javascript"; }
};

}  // namespace tavolin::edges::semantic::javascript
