/*
 * Links test files to the source files their names point at, and proposes such partners from a
 * list of candidates. For build, gather sorts the fragments into indexes, then each test file is
 * taken once: its stem gives a subject name, the name gives candidates, their directories narrow
 * the choice, and the test's imports pick the weight. The indexes hold pointers and views into the
 * caller's fragments, which must outlive the call. The discover step works from paths alone, in
 * both directions, and reads a changed test's name by the same rules as build.
 */
#include "edges/structural/testing.hpp"

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edges/base.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "graph/paths.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::structural::testing {
namespace {

// A subject name found only in other directories links at most this many files.
constexpr size_t kMaxForeignSubjectFiles = 8;
// Fragments sorted between the quiet polls; each file's path is judged once.
constexpr uint64_t kFragmentsPerCheck = 1024;

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// The case-blind rules: test_x, x_test, x.test…, x.spec….
std::optional<std::string> lower_case_subject(const std::string& lower) {
  // The prefix is tried first, so "test_io_test" gives "io_test". A stem of just "test_" gives an
  // empty subject, which is still a value and not nullopt.
  if (lower.size() >= 5 && lower.starts_with("test_")) return lower.substr(5);
  if (lower.size() >= 5 && lower.ends_with("_test")) return lower.substr(0, lower.size() - 5);
  // The cut is at the first marker and drops all that follows: "app.test.utils" gives "app".
  for (std::string_view marker : {".test", ".spec"}) {
    size_t at = lower.find(marker);
    if (at != std::string::npos) return lower.substr(0, at);
  }
  return std::nullopt;
}

// The case-sensitive rules: TestX, XTests, XSpec, XIT, XTest.
std::optional<std::string_view> camel_case_subject(std::string_view stem) {
  // The length bounds keep the subject from being empty, so a bare "Tests" names nothing. The
  // letter tests guard word borders: "Testing" is not "Test" plus "ing", and "AUDIT" is not a
  // subject followed by "IT", while "ParserIT" gives "Parser".
  size_t n = stem.size();
  if (n >= 5 && stem.starts_with("Test") && is_ascii_upper(stem[4])) return stem.substr(4);
  if (n >= 6 && stem.ends_with("Tests")) return stem.substr(0, n - 5);
  if (n >= 5 && stem.ends_with("Spec")) return stem.substr(0, n - 4);
  if (n >= 3 && stem.ends_with("IT") && is_ascii_lower(stem[n - 3])) return stem.substr(0, n - 2);
  if (n >= 5 && stem.ends_with("Test")) return stem.substr(0, n - 4);
  return std::nullopt;
}

std::string lower_stem(std::string_view path) { return util::unicode_lower(base::file_stem_of(path)); }

// Directories compared as paths; files at the root share the empty one.
std::string parent_key(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : pathutil::comparison_key(path.substr(0, slash));
}

// The forward edge from test to subject takes direct when the test imports the subject's module
// and naming when only the names agree; the edge back takes reverse in both cases.
struct Weights {
  double direct;
  double naming;
  double reverse;
};

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  return {table.at("test_direct").forward, table.at("test_naming").forward, table.at("test_reverse").forward};
}

// What one build call knows about the request's files.
struct TestInputs {
  std::vector<const types::Fragment*> test_fragments;
  std::unordered_map<std::string_view, std::vector<const types::Fragment*>> test_files;  // path -> fragments
  // Holds non-test files only. Files of the same stem share a list whatever their directory:
  // "a/util.py" and "b/util.py" both sit under "util", and choose_subjects tells them apart later.
  std::unordered_map<std::string, std::vector<const types::Fragment*>> subjects;        // lower stem -> fragments
  std::unordered_map<std::string_view, std::string> module_names;                       // subject path -> module
  base::RepresentativeMap representatives;
};

// Whole, or cut short by a stopped run (the caller then links nothing).
TestInputs gather(std::span<const types::Fragment> fragments, Root root, const base::StopCheck& stop) {
  TestInputs in;
  // The fragments of one file come together: its path is judged once.
  std::optional<std::string_view> last_path;
  bool is_test = false;
  std::vector<const types::Fragment*>* subject = nullptr;
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck)) {
    std::string_view path = f.id.path_view();
    // The optional starts empty, so the first fragment always enters here. After that, subject is
    // null exactly when is_test is true, which is what lets the else branch below use it
    // unchecked.
    if (path != last_path) {
      last_path = path;
      is_test = is_test_file(base::path_below_root(path, root));
      subject = is_test ? nullptr : &in.subjects[lower_stem(path)];
    }
    if (is_test) {
      in.test_fragments.push_back(&f);
      in.test_files[path].push_back(&f);
    } else {
      subject->push_back(&f);
    }
  }
  uint64_t named = 0;
  // link_test_file reads module_names with at(), so an uncut run must enter every path found in
  // subjects. The contains test resolves each file once, not once per fragment.
  for (const auto& [stem, list] : in.subjects) {
    if (!stop.keep_going(named++)) break;
    for (const types::Fragment* f : list)
      if (!in.module_names.contains(f->id.path_view()))
        in.module_names.emplace(f->id.path_view(), base::resolve_relative_path(f->id.path_view(), root));
  }
  in.representatives = base::largest_fragment_per_file(fragments);
  return in;
}

// Candidates in the test's own directory; else all of them when they span at
// most 8 files; else none.
std::vector<const types::Fragment*> choose_subjects(std::string_view test_path,
                                                    const std::vector<const types::Fragment*>& candidates) {
  const std::string own = parent_key(test_path);
  std::vector<const types::Fragment*> near;
  std::unordered_set<std::string_view> files;
  // A file's fragments come in a row: its directory is keyed once a run, not
  // once a fragment, the key's walk over the path's components being most of the build.
  const std::string* run_path = nullptr;
  bool run_is_near = false;
  for (const types::Fragment* c : candidates) {
    // Compares the address of the path object, not its text. Equal paths held in separate objects
    // only cost another key; the answer stays the same.
    if (c->id.path.get() != run_path || run_path == nullptr) {
      run_path = c->id.path.get();
      run_is_near = parent_key(c->id.path_view()) == own;
      files.insert(c->id.path_view());
    }
    if (run_is_near) near.push_back(c);
  }
  if (!near.empty()) return near;
  // Counts files, not fragments: a name found in 8 foreign files links them all, in 9 none,
  // because so common a name says little about which one is tested.
  if (files.size() <= kMaxForeignSubjectFiles) return candidates;
  return {};
}

// Reads all of the test file's fragments, since the import lines may lie outside the one that
// represents the file. A match fills one of the two groups: "from a.b import c" adds "a.b".
std::unordered_set<std::string> imports_of(const std::vector<const types::Fragment*>& file) {
  std::unordered_set<std::string> imports;
  for (const types::Fragment* f : file) {
    std::string_view content = f->content_view();
    IMPORT_RE->for_each_match(content, [&](const util::RegexMatch& m) {
      for (size_t group : {1, 2})
        if (std::optional<std::string_view> module = m.group(content, group)) imports.emplace(*module);
    });
  }
  return imports;
}

// A longer import counts if the module is its tail after a dot. For module "pkg.util",
// "src.pkg.util" has the dot at 12 - 8 - 1 = 3 and matches; "mypkg.util" has "y" at 1 and does
// not. The size test must come first, or the unsigned index could wrap.
bool imports_module(const std::unordered_set<std::string>& imports, const std::string& module) {
  if (module.empty()) return false;
  for (const std::string& import : imports)
    if (import == module || (import.size() > module.size() && import.ends_with(module) &&
                             import[import.size() - module.size() - 1] == '.'))
      return true;
  return false;
}

using base::PathPairs;

void link_test_file(std::string_view test_path, const TestInputs& in, const Weights& weights, PathPairs& linked,
                    EdgeMap& map) {
  std::optional<std::string> subject = test_subject_stems(base::file_stem_of(test_path));
  if (!subject) return;
  auto candidates = in.subjects.find(*subject);
  if (candidates == in.subjects.end()) return;
  std::vector<const types::Fragment*> chosen = choose_subjects(test_path, candidates->second);
  auto test_rep = in.representatives.find(test_path);
  if (test_rep == in.representatives.end()) return;
  std::unordered_set<std::string> imports = imports_of(in.test_files.at(test_path));
  for (const types::Fragment* c : chosen) {
    std::string_view subject_path = c->id.path_view();
    // The chosen list has one entry per fragment, so a subject file of three fragments comes up
    // three times; only the first passes. The edges join the two files' representative fragments.
    if (!linked.emplace(test_path, subject_path).second) continue;
    auto subject_rep = in.representatives.find(subject_path);
    if (subject_rep == in.representatives.end()) continue;
    bool direct = imports_module(imports, in.module_names.at(subject_path));
    add_test_edge(map, test_rep->second, subject_rep->second, direct ? weights.direct : weights.naming);
    add_test_edge(map, subject_rep->second, test_rep->second, weights.reverse);
  }
}

// The names under which a changed source file's tests are indexed.
std::vector<std::string> test_names_for(const std::string& low, std::string_view ext) {
  // Expects low in lower case, like the keys of by_stem. Thus "parser" with ".java" gives
  // "parsertests", the key of "ParserTests.java", and "app" with ".ts" gives "test_app",
  // "app_test", "app.test" and "app.spec".
  std::vector<std::string> names = {"test_" + low, low + "_test"};
  if (ext == ".kt" || ext == ".kts" || ext == ".java" || ext == ".scala" || ext == ".groovy") {
    for (std::string_view suffix : {"test", "tests", "spec", "it"}) names.push_back(low + std::string(suffix));
  } else if (ext == ".js" || ext == ".ts" || ext == ".jsx" || ext == ".tsx" || ext == ".mjs" || ext == ".cjs") {
    names.push_back(low + ".test");
    names.push_back(low + ".spec");
  }
  return names;
}

}  // namespace

// With (?m) the ^ matches at each line start, and \s* admits indented imports. The class [\w.]
// keeps leading dots, so "from .util import x" yields ".util", which imports_module accepts for
// module "util".
constinit const util::Lazy<util::Regex> IMPORT_RE(
    [] { return util::Regex("(?m)^\\s*(?:from\\s+([\\w.]+)\\s+import|import\\s+([\\w.]+))"); });

std::optional<std::string> test_subject_stems(std::string_view stem) {
  if (std::optional<std::string> subject = lower_case_subject(util::unicode_lower(stem))) return subject;
  // This rule needs the stem as written, because lower-casing would erase the capitals that mark
  // where the subject ends.
  if (std::optional<std::string_view> subject = camel_case_subject(stem)) return util::unicode_lower(*subject);
  return std::nullopt;
}

void add_test_edge(EdgeMap& map, const types::FragmentId& source, const types::FragmentId& target, double weight) {
  base::keep_larger_weight(map, source, target, weight);
}

bool is_test_file(std::string_view path) { return graph::is_test_path(path) || base::extension_of(path) == ".t"; }

EdgeMap TestEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  Weights weights = read_weights();
  const base::StopCheck stop;
  TestInputs in = gather(fragments, root, stop);
  EdgeMap map;
  std::unordered_set<std::string_view> handled;
  PathPairs linked;
  // A stopped run keeps the test files linked so far.
  for (const types::Fragment* test : stop.each(in.test_fragments))
    if (handled.insert(test->id.path_view()).second) link_test_file(test->id.path_view(), in, weights, linked, map);
  return map;
}

std::vector<CandidateEntry> TestEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache) const {
  (void)cache;
  std::unordered_set<std::string> changed_keys;
  // Compared by key, so a changed file is not proposed again as its own partner.
  for (const CandidateEntry& c : changed) changed_keys.insert(pathutil::comparison_key(c.path));
  std::unordered_map<std::string, std::vector<const CandidateEntry*>> by_stem;
  for (const CandidateEntry& c : candidates)
    if (!changed_keys.contains(pathutil::comparison_key(c.path))) by_stem[lower_stem(c.path)].push_back(&c);

  std::vector<CandidateEntry> found;
  // A partner must have the changed file's extension, but its directory is not looked at. With
  // tests_only false, a hit may be any file of that stem. Nothing removes repeats: two changed
  // files that lead to one candidate add it twice.
  auto emit = [&](const std::string& name, const std::string& ext, bool tests_only) {
    auto it = by_stem.find(name);
    if (it == by_stem.end()) return;
    for (const CandidateEntry* c : it->second)
      if (base::extension_of(c->path) == ext && (!tests_only || is_test_file(base::path_below_root(c->path, root))))
        found.push_back(*c);
  };
  for (const CandidateEntry& c : changed) {
    std::string ext = base::extension_of(c.path);
    std::string stem = base::file_stem_of(c.path);
    if (is_test_file(base::path_below_root(c.path, root))) {
      if (std::optional<std::string> subject = test_subject_stems(stem)) emit(*subject, ext, false);
    } else {
      for (const std::string& name : test_names_for(util::unicode_lower(stem), ext)) emit(name, ext, true);
    }
  }
  return found;
}

}  // namespace tavolin::edges::structural::testing
