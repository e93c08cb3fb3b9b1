// Import tables: which local names a file's import statements introduce and
// from which module texts, kept exactly as written (relative dots, "./" and
// package scopes included), for Python and for JavaScript/TypeScript. The
// Python edge builder reads them per fragment to follow renamed imports;
// turning module texts into files is left to the callers.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::bindings {

// The local name stands for one export of the module, `name` as exported.
struct Member {
  std::string module;
  std::string name;
  bool operator==(const Member&) const = default;
};

// The local name stands for the module object itself.
struct Namespace {
  std::string module;
  bool operator==(const Namespace&) const = default;
};

using ImportBinding = std::variant<Member, Namespace>;

// The module text of either variant.
const std::string& module_of(const ImportBinding& binding);

struct ImportBindings {
  // Modules whose every export is imported unnamed, in source order, repeats kept.
  std::vector<std::string> wildcard_modules;
  // Local name -> binding; a later statement binding the same name wins.
  std::unordered_map<std::string, ImportBinding> names;
};

// "from M import LIST" on one joined statement.
extern const util::Lazy<util::Regex> PY_FROM_IMPORT_RE;
// "import LIST" on one joined statement.
extern const util::Lazy<util::Regex> PY_IMPORT_RE;

// JavaScript/TypeScript: import ... from, export ... from, require or
// awaited import assigned to a declaration, and import(...).then(callback).
extern const util::Lazy<util::Regex> JS_IMPORT_FROM_RE;
extern const util::Lazy<util::Regex> JS_EXPORT_FROM_RE;
extern const util::Lazy<util::Regex> JS_REQUIRE_RE;
extern const util::Lazy<util::Regex> JS_DYNAMIC_IMPORT_RE;

// The table of a Python text: statements joined across open parentheses and
// trailing backslashes, comments cut, malformed items skipped. Never fails.
ImportBindings python_imports(std::string_view text);

// The table of a JavaScript/TypeScript text: four passes in the order of the
// patterns above, so a later pass rebinds a name an earlier one bound.
ImportBindings script_imports(std::string_view text);

// Binds each item of one braced list ("{ a, b as c, type D }") to a member of
// `module`; `separator` is " as " for import and export lists, ":" for
// destructuring. Items whose names are not identifiers are skipped.
void bind_named_list(std::string_view list, const std::string& module, std::string_view separator,
                     ImportBindings& table);

// An import statement's line: "import " or "from " after leading white space,
// or "export " with " from " somewhere.
bool is_import_line(std::string_view line);

// Non-empty, letters, numbers, "_" and "$" only, not starting with a digit.
bool is_js_identifier(std::string_view text);

}  // namespace tavolin::bindings
