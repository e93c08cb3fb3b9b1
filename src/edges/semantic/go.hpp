// Go edges: fragments of Go files linked by imports (to the imported
// package's files, by package name and by directory), by uses of exported
// types, calls of exported functions and methods, qualified uses such as
// pkg.Name, and weakly between files of one package; and the discover step
// that finds the Go files a change imports or is imported by. Text and
// patterns only: nothing is parsed.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "edges/builder.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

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

// The import paths of single import lines and of import blocks.
std::unordered_set<std::string> extract_imports(std::string_view text);
// The first package clause's name, case kept.
std::optional<std::string> extract_package(std::string_view text);
GoReferences extract_references(std::string_view text);

class GoEdgeBuilder : public EdgeBuilder {
 public:
  // Polls the run budget every 256 Go fragments of its main pass; a stop
  // returns the edges made so far.
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Go candidates in a changed Go file's directory, and those joined to the
  // changed files by imports in either direction, over at most two passes;
  // sorted by path.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "go"; }
};

}  // namespace tavolin::edges::semantic::go
