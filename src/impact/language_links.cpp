/*
 * Answers whether one file reaches another and which functions take a fixture. A file pair becomes
 * two LinkedFile values whose derived strings live in the analysis's link memo; runtime families
 * that do not meet end the question, and otherwise Go packages, resolved imports or package roots
 * decide it. The direction matters: the first file is the one whose imports or identifiers are
 * read. The tested-file search puts the question to the test files in turn, after one read-ahead
 * of their import tables. Resolved targets, the test list and tested-file answers stay in the
 * memo.
 */
#include "impact/language_links.hpp"

#include <algorithm>
#include <utility>

#include "bindings/import_resolution.hpp"
#include "bindings/module_resolution.hpp"
#include "bindings/reference.hpp"
#include "go_bindings/import_segments.hpp"
#include "go_bindings/visibility.hpp"
#include "pathutil/pathutil.hpp"
#include "impact/caller_evidence.hpp"
#include "languages/detection.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;

std::string relative(const AnalysisContext& analysis, std::string_view path) {
  return bindings::relative_path(analysis.state->root, path);
}

using bindings::parent_dir;

std::string_view file_name_of(std::string_view path) { return pathutil::file_name(path).value_or(""); }

std::string lower_extension(std::string_view path) {
  std::optional<std::string_view> extension = pathutil::file_extension(file_name_of(path));
  return extension ? util::ascii_lower(*extension) : std::string();
}

// Sorted so that results follow path order and not the order in which the map is walked.
std::vector<std::string> sorted_keys(const AnalysisContext& analysis) {
  std::vector<std::string> keys;
  keys.reserve(analysis.file_fragments.size());
  for (const auto& [path, fragments] : analysis.file_fragments) keys.push_back(path);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Its own file, and the conftest.py files under the fixture's directory.
bool searched_for_fixture(std::string_view candidate_relative, std::string_view fixture_relative) {
  if (candidate_relative == fixture_relative) return true;
  std::string_view dir = parent_dir(fixture_relative);
  if (dir.empty() || file_name_of(candidate_relative) != "conftest.py") return false;
  // The slash ends the directory name: for a fixture in "tests/db", "tests/db/api/conftest.py"
  // matches and "tests/db_old/conftest.py" does not.
  return candidate_relative.starts_with(std::string(dir) + "/");
}

// The def header of the fragment: its line index and up to five lines joined with spaces.
std::optional<std::pair<uint32_t, std::string>> def_header(std::string_view text) {
  std::vector<std::string_view> lines = util::split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view code = util::trim_white_start(lines[i]);
    if (!code.starts_with("def ") && !code.starts_with("async def ")) continue;
    std::string joined;
    // Joining the lines lets a parameter list spread over several of them be read as one string.
    for (size_t k = i; k < lines.size() && k < i + 5; ++k) {
      if (k > i) joined += ' ';
      joined += lines[k];
    }
    return std::make_pair(static_cast<uint32_t>(i), joined);
  }
  return std::nullopt;
}

// Splits the text between the first "(" and the next ")" at commas and drops the annotation and
// default of each piece: "def test_a(db: Session, client=None)" yields "db" and "client". A header
// whose closing parenthesis is not among the joined lines gives false.
bool names_parameter(std::string_view header, std::string_view name) {
  size_t open = header.find('(');
  if (open == std::string_view::npos) return false;
  size_t close = header.find(')', open);
  if (close == std::string_view::npos) return false;
  std::string_view parameters = header.substr(open + 1, close - open - 1);
  for (size_t start = 0; start <= parameters.size();) {
    size_t comma = parameters.find(',', start);
    std::string_view piece = parameters.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                      : comma - start);
    piece = util::trim_white(piece);
    piece = util::trim_white(piece.substr(0, piece.find_first_of(":=")));
    if (piece == name) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// Files of one directory reach each other without an import. Otherwise only a's imports count, and
// its facts are asked for only when may_import_dir has not ruled the directory out.
bool go_reaches(AnalysisContext& analysis, const std::string& a, const std::string& b) {
  std::string dir_b(parent_dir(b));
  if (parent_dir(a) == dir_b) return true;
  go_bindings::GoResolver& resolver = *analysis.resolvers.go;
  if (!go_bindings::may_import_dir(resolver, a, dir_b)) return false;
  go_bindings::SharedGoFacts facts = go_bindings::file_facts(resolver, a);
  if (!facts) return false;
  return std::any_of(facts->imports.begin(), facts->imports.end(), [&](const go_bindings::GoImport& import) {
    return go_bindings::import_path_matches_dir(resolver, import.path, dir_b);
  });
}

std::vector<std::string> imported_specifiers(bindings::BindingContext& context, const std::string& importer) {
  bindings::SharedImportBindings table = bindings::import_bindings(context, importer);
  std::vector<std::string> specifiers = table->wildcard_modules;
  for (const auto& [local, binding] : table->names) specifiers.push_back(bindings::module_of(binding));
  // Many names can come from one module; sorted and unique, each specifier is resolved once and
  // the order stays fixed for the resume position in import_resolves_to.
  std::sort(specifiers.begin(), specifiers.end());
  specifiers.erase(std::unique(specifiers.begin(), specifiers.end()), specifiers.end());
  return specifiers;
}

// Resolves the importer's specifiers in order only as far as the first one
// that reaches b, so every question resolves what a walk from the start would.
bool import_resolves_to(AnalysisContext& analysis, const std::string& a, const std::string& b) {
  bindings::BindingContext& context = *analysis.resolvers.imports;
  auto [slot, fresh] = analysis.links->import_targets.try_emplace(a);
  ImportTargets& targets = slot->second;
  if (fresh) targets.specifiers = imported_specifiers(context, a);
  if (targets.paths.contains(b)) return true;
  // resolved is a resume position, advanced before the outcome is known so that a failed specifier
  // is not tried again. With specifiers x, y, z and a first question met by y, it stands at 2; the
  // next question looks in paths first and resolves at most z.
  while (targets.resolved < targets.specifiers.size()) {
    const std::string& specifier = targets.specifiers[targets.resolved++];
    bindings::ModuleResolution resolution = bindings::resolve_module_specifier(context, a, specifier);
    if (resolution.kind != bindings::ModuleResolution::Kind::Resolved) continue;
    // Compared before the insert, which moves the path out.
    bool reaches = resolution.path == b;
    targets.paths.insert(std::move(resolution.path));
    if (reaches) return true;
  }
  return false;
}

// The result borrows: path views the caller's string, and the two pointers name values in the
// memo's maps, which keep their addresses as the maps grow. A stored LinkedFile needs both to
// outlive it.
LinkedFile linked_file(AnalysisContext& analysis, std::string_view path) {
  LinkMemo& memo = *analysis.links;
  return {path, &memo_relative(memo, analysis.state->root, path), &memo_runtime_family(memo, path),
          lower_extension(path) == "go"};
}

// The first branch that applies settles the pair: two Go files do not fall through to import
// resolution, and files of different binding models need both reaching package roots and a
// reference to b's module.
bool imports_between(AnalysisContext& analysis, const LinkedFile& a, const LinkedFile& b) {
  if (!families_meet(*a.family, *b.family)) return false;
  if (a.go && b.go) return go_reaches(analysis, *a.relative, *b.relative);
  if (same_binding_model(a.path, b.path)) return import_resolves_to(analysis, *a.relative, *b.relative);
  return package_root_reaches(analysis, a.path, b.path) && module_referenced(a.path, analysis, std::nullopt, b.path);
}

// A test file holds many fragments: its path is asked about once in a row.
const std::vector<LinkedFile>& test_files(AnalysisContext& analysis) {
  std::optional<TestFiles>& known = analysis.links->test_files;
  // The fragment count is the key: the list is built again once the count differs.
  if (known && known->fragments == analysis.test_fragments.size()) return known->files;
  known.emplace(TestFiles{analysis.test_fragments.size(), {}});
  std::string_view last_test;
  for (size_t i = 0; i < analysis.test_fragments.size(); ++i) {
    std::string_view test = analysis.test_fragments[i]->id.path_view();
    // Folds neighbouring fragments of one file only; a file met again later is listed twice, which
    // costs a repeated question but changes no answer.
    if (i > 0 && test == last_test) continue;
    last_test = test;
    known->files.push_back(linked_file(analysis, test));
  }
  return known->files;
}

// Compared with lower-cased names, so entries must be lower case.
constexpr std::string_view kGenericDirectoryNames[] = {"src",    "lib",   "app",     "pkg",    "cmd",
                                                       "main",   "java",  "test",    "scala",  "tests",
                                                       "kotlin", "source", "include", "sources", "internal"};

}  // namespace

std::vector<FixtureUser> fixture_users(const AnalysisContext& analysis, const Fragment& fixture,
                                       const types::FragmentIdSet& known) {
  std::vector<FixtureUser> users;
  if (!fixture.symbol) return users;
  std::string_view name = name_before_bracket(*fixture.symbol);
  std::string fixture_relative = relative(analysis, fixture.id.path_view());
  for (const std::string& path : sorted_keys(analysis)) {
    if (!searched_for_fixture(relative(analysis, path), fixture_relative)) continue;
    for (const Fragment* fragment : analysis.file_fragments.at(path)) {
      if (fragment->id == fixture.id || known.contains(fragment->id)) continue;
      auto header = def_header(fragment->content_view());
      // The header index counts from the fragment's first line: a fragment starting at 40 with one
      // decorator line above its def is reported at 41.
      if (header && names_parameter(header->second, name))
        users.push_back({fragment, fragment->id.start + header->first});
    }
  }
  return users;
}

std::vector<std::string> paths_with_extension(const AnalysisContext& analysis) {
  std::vector<std::string> paths;
  for (const auto& [path, fragments] : analysis.file_fragments) {
    std::string extension = lower_extension(path);
    if (extension == "kt" || extension == "kts") paths.push_back(relative(analysis, path));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool file_imports(AnalysisContext& analysis, std::string_view a, std::string_view b) {
  return imports_between(analysis, linked_file(analysis, a), linked_file(analysis, b));
}

namespace {

// Each search of a file's tests asks the tests' import tables (of a Go test,
// its quoted segments) one after another; they are read together before the
// first search.
void read_test_imports_ahead(AnalysisContext& analysis, const std::vector<LinkedFile>& tests) {
  // exchange sets the flag before the work, so the read-ahead runs once per analysis even if the
  // test list is built again.
  if (std::exchange(analysis.links->test_imports_read, true)) return;
  std::vector<std::string> paths, go_paths;
  paths.reserve(tests.size());
  for (const LinkedFile& test : tests) {
    paths.push_back(*test.relative);
    if (test.go) go_paths.push_back(*test.relative);
  }
  bindings::prefetch_import_tables(*analysis.resolvers.imports, paths);
  go_bindings::prefetch_segments(*analysis.resolvers.go, go_paths);
}

}  // namespace

bool file_is_tested(AnalysisContext& analysis, std::string_view path) {
  auto [slot, fresh] = analysis.links->tested_files.try_emplace(std::string(path));
  // References outlive the map's growth; the iterator may not.
  bool& answer = slot->second;
  if (!fresh) return answer;
  // A recorded test link answers without reading any imports.
  bool tested = analysis.test_links.contains(slot->first);
  if (!tested) {
    const std::vector<LinkedFile>& tests = test_files(analysis);
    read_test_imports_ahead(analysis, tests);
    LinkedFile file = linked_file(analysis, path);
    tested = std::any_of(tests.begin(), tests.end(),
                         [&](const LinkedFile& test) { return imports_between(analysis, test, file); });
  }
  answer = tested;
  return tested;
}

std::string package_root_of(const AnalysisContext& analysis, std::string_view path) {
  std::string relative_path = relative(analysis, path);
  // Walks outwards, so the innermost root wins: with roots "libs" and "libs/a", "libs/a/src/x.ts"
  // gives "libs/a".
  for (std::string_view dir = parent_dir(relative_path); !dir.empty(); dir = parent_dir(dir))
    if (analysis.package_roots.contains(std::string(dir))) return std::string(dir);
  return {};
}

bool package_root_reaches(const AnalysisContext& analysis, std::string_view a, std::string_view b) {
  std::string root_a = package_root_of(analysis, a), root_b = package_root_of(analysis, b);
  // An unknown root cannot rule a pair out, so it counts as reaching.
  if (root_a.empty() || root_b.empty() || root_a == root_b) return true;
  // The added slash keeps "pkg" from counting as the parent of "pkg2".
  if (root_b.starts_with(root_a + "/") || root_a.starts_with(root_b + "/")) return true;
  std::optional<std::string_view> language_a = languages::language_for_path(a);
  if (!language_a || languages::language_for_path(b) != language_a) return false;
  // Separate packages need evidence, and it is a's identifiers against b's directories, so
  // swapping the files can change the answer. No identifiers recorded for a means no.
  auto identifiers = analysis.file_identifiers.find(std::string(a));
  if (identifiers == analysis.file_identifiers.end()) return false;
  return directory_named_in(identifiers->second, parent_dir(relative(analysis, b)));
}

// For "src/Billing/api" the generic "src" is skipped, then "billing" and, failing that, "api" is
// looked up; one hit is enough. Lower-casing comes before both lookups because the generic names
// and the identifiers are lower case.
bool directory_named_in(const types::IdentifierSet& identifiers, std::string_view directory) {
  for (const pathutil::Component& component : pathutil::components(directory)) {
    if (component.kind != pathutil::ComponentKind::Normal || component.text == "." || component.text == "..") continue;
    if (!util::is_valid_utf8(component.text) || component.text.size() <= 1) continue;
    std::string lower = util::unicode_lower(component.text);
    if (std::find(std::begin(kGenericDirectoryNames), std::end(kGenericDirectoryNames), lower) !=
        std::end(kGenericDirectoryNames))
      continue;
    if (identifiers.contains(lower)) return true;
  }
  return false;
}

}  // namespace tavolin::impact
