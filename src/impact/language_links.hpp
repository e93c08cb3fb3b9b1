// The language-specific answers the caller search and the test reach need
// beside the Go and Kotlin targets: which functions take a pytest fixture as
// a parameter, which analysed files are Kotlin files, and whether one file
// (a test) reaches another through imports, Go packages or package roots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "impact/analysis_context.hpp"
#include "types/fragment.hpp"
#include "types/identifier_set.hpp"

namespace tavolin::impact {

// A fixture user: the fragment and the line of its "def" header.
struct FixtureUser {
  const types::Fragment* fragment = nullptr;
  uint32_t line = 0;
};

// The fragments of the fixture's own file and of the conftest.py files below
// its directory (paths in byte order) that name the fixture as a parameter
// within their def header's first five lines; the fixture itself and the
// known candidates are passed over.
std::vector<FixtureUser> fixture_users(const AnalysisContext& analysis, const types::Fragment& fixture,
                                       const types::FragmentIdSet& known);

// The analysed Kotlin files (".kt", ".kts"), repository-relative, in byte order.
std::vector<std::string> paths_with_extension(const AnalysisContext& analysis);

// File A reaches file B: same Go directory or an import of B's directory;
// for one binding model an import that resolves to B; otherwise reaching
// package roots and a reference to B's module.
bool file_imports(AnalysisContext& analysis, std::string_view a, std::string_view b);

// A test link names the file, or some test fragment's file imports it; one
// answer per path for the analysis.
bool file_is_tested(AnalysisContext& analysis, std::string_view path);

// The innermost package root holding the path; "" (the repository root) when none.
std::string package_root_of(const AnalysisContext& analysis, std::string_view path);

// The package roots of A and B are one, nested or unknown; or A, in a
// separate package of B's language, names one of B's directories.
bool package_root_reaches(const AnalysisContext& analysis, std::string_view a, std::string_view b);

// Some non-generic directory component of `directory` (lower-cased) is in the identifier set.
bool directory_named_in(const types::IdentifierSet& identifiers, std::string_view directory);

}  // namespace tavolin::impact
