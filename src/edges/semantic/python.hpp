// Python edges: fragments linked where one uses a name another defines,
// imports a module another file implements, or imports a name from such a
// module; and the discover step that follows imports, both ways, for two hops
// from the changed Python files. Everything works on text with the patterns
// and routines below; nothing is parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::python {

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

class PythonEdgeBuilder : public EdgeBuilder {
 public:
  // Polls the budget before every 256th Python fragment; a stop returns the edges so far.
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Python candidates within two import steps of a changed Python file, in component order.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "python"; }
};

}  // namespace tavolin::edges::semantic::python
