/*
 * Checks the JavaScript and TypeScript edge builder at three levels: its text and path routines,
 * the weighted edges it builds between fragments, and the files its discover step proposes. Build
 * tests pass in-memory fragments and look up weights by fragment id. Calls weigh 0.5, or 0.7 from
 * TypeScript, type mentions 0.65 and imports 0.55; the reverse edge has half the weight, and the
 * larger weight wins where relations meet. Discover tests write real files into a temporary
 * directory, because the builder reads their texts from disk.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "edges/semantic/javascript.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::semantic::javascript {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using types::Fragment;

using Texts = std::unordered_set<std::string>;

// No repository root is given, so imports in these tests must resolve from the fragment paths
// alone.
EdgeMap build(const std::vector<Fragment>& fragments) {
  return JavaScriptEdgeBuilder().build(fragments, std::nullopt);
}

pathutil::PathSet known(const std::vector<std::string>& paths) {
  pathutil::PathSet set;
  for (const std::string& p : paths) set.insert(p);
  return set;
}

// --- routines ----------------------------------------------------------------

TEST(JavaScriptToolkit, FileKinds) {
  for (const char* path : {"a.js", "a.jsx", "a.mjs", "a.cjs", "a.ts", "a.tsx", "a.mts", "a.cts", "App.vue",
                           "view.svelte", "x/Y.TSX"})
    EXPECT_TRUE(is_js_file(path)) << path;
  // A leading dot alone makes no extension, so .js is a bare file name here, just as js is.
  for (const char* path : {"a.py", "a.css", ".js", "js", "a.json", "src/.."}) EXPECT_FALSE(is_js_file(path)) << path;
}

TEST(JavaScriptToolkit, SpecifiersOfImportsRequiresAndDynamicImports) {
  std::string text =
      "import { a } from './a';\n"
      "import def, * as ns from \"./b\";\n"
      "const c = require( './c' );\n"
      "const d = await import('./d');\n"
      "import './side-effect';\n"
      "export { e } from './e';\n"
      "import {\n  f,\n} from './f';\n";
  // Four forms are collected. The bare side-effect import, the re-export and the import whose
  // braces span several lines are not, so ./side-effect, ./e and ./f must stay out of the set.
  EXPECT_EQ(extract_import_specifiers(text), (Texts{"./a", "./b", "./c", "./d"}));
  EXPECT_TRUE(extract_import_specifiers("nothing here").empty());
}

TEST(JavaScriptToolkit, RelativeImportsResolveInTheFixedOrder) {
  struct Case {
    std::string file;
    std::string specifier;
    std::vector<std::string> known;
    std::optional<std::string> expected;
  };
  // Where several files fit, the row fixes the priority: .js before .ts, .cts before .ts, and a
  // plain file before an index file. A specifier ending in .js may fall back to the .ts file, but
  // ./user.service keeps its dotted part and never becomes user.ts. The bare name react gives
  // nothing even though react.js is known. Results come back normalised, as /abs/src/util.ts shows
  // for a known path spelled with a dot segment.
  std::vector<Case> cases = {
      {"src/app.js", "./util", {"src/util.js", "src/util.ts"}, "src/util.js"},
      {"src/app.js", "./util", {"src/util.ts", "src/util.cts"}, "src/util.cts"},
      {"src/app.js", "./util.js", {"src/util.ts"}, "src/util.ts"},
      {"src/app.js", "./user.service", {"src/user.service.ts"}, "src/user.service.ts"},
      {"src/app.js", "./user.service", {"src/user.ts"}, std::nullopt},
      {"src/app/a.ts", "../lib/x", {"src/lib/x.ts"}, "src/lib/x.ts"},
      {"src/app/a.ts", "./../../top", {"top.mjs"}, "top.mjs"},
      {"src/app.js", "./util", {"src/util/index.jsx"}, "src/util/index.jsx"},
      {"src/a.ts", "./b", {"src/b/index.ts", "src/b.ts"}, "src/b.ts"},
      {"src/app.js", "./Button.vue", {"src/Button.vue"}, "src/Button.vue"},
      {"src/app.js", "./styles.css", {"src/styles.css"}, "src/styles.css"},
      {"src/app.js", "react", {"react.js", "src/react.js"}, std::nullopt},
      {"/abs/src/app.js", "./util", {"/abs/src/./util.ts"}, "/abs/src/util.ts"},
      {"app.js", "./util", {"util.ts"}, "util.ts"},
      {"app.js", "../up", {"../up.js"}, "../up.js"},
      {"/", "./x", {"/x.js"}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_relative_import(c.file, c.specifier, known(c.known)), c.expected) << c.file << " " << c.specifier;
}

// --- build -------------------------------------------------------------------

TEST(JavaScriptBuild, OtherLanguagesGiveNothing) {
  // Both texts share the name save, so only the file kinds keep them apart.
  EXPECT_TRUE(build({code("a.py", 1, 2, "def save():\n  pass"), code("b.css", 1, 1, "save(x)")}).empty());
}

TEST(JavaScriptBuild, CallsWeighByTheReferringFilesLanguage) {
  struct Case {
    const char* ext;
    double forward;
    double reverse;
  };
  // The .TSX row proves that the TypeScript weight is chosen without regard to case; .vue gets the
  // plain JavaScript weight.
  for (auto [ext, forward, reverse] : std::vector<Case>{{".js", 0.5, 0.25}, {".ts", 0.7, 0.35}, {".vue", 0.5, 0.25},
                                                        {".TSX", 0.7, 0.35}}) {
    Fragment caller = code(std::string("src/a") + ext, 1, 1, "save(item)");
    Fragment def = code(std::string("src/b") + ext, 1, 3, "function save(x) {\n  return x;\n}");
    EdgeMap map = build({caller, def});
    EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, def.id), forward) << ext;
    EXPECT_DOUBLE_EQ(*weight_of(map, def.id, caller.id), reverse) << ext;
    // One call gives exactly one edge each way, with nothing extra from the function body.
    EXPECT_EQ(map.size(), 2u) << ext;
  }
}

TEST(JavaScriptBuild, CapitalisedNamesAndKeywords) {
  // UserService appears only as a type annotation, while require and setTimeout are written as
  // calls. The helper file defines both of those names, so a link to it could come only from
  // treating them as ordinary calls.
  Fragment mention = code("src/a.ts", 1, 1, "let s: UserService; if (x) {} require(p); setTimeout(f); Promise(");
  Fragment service = code("src/b.ts", 1, 1, "export class UserService {\n}");
  Fragment helpers = code("src/c.ts", 1, 1, "function require() {}\nfunction setTimeout() {}");
  EdgeMap map = build({mention, service, helpers});
  EXPECT_DOUBLE_EQ(*weight_of(map, mention.id, service.id), 0.65);
  // The reverse is half of 0.65, the same ratio that calls use.
  EXPECT_DOUBLE_EQ(*weight_of(map, service.id, mention.id), 0.325);
  EXPECT_FALSE(weight_of(map, mention.id, helpers.id));  // keywords are no called names
}

TEST(JavaScriptBuild, FunctionSymbolsDefineTheirLastName) {
  // The fragment text is a bare method without the function keyword, so the defined name is taken
  // from the symbol: Store.save defines save.
  Fragment method = code("src/store.js", 3, 5, "  save(x) {\n    return x;\n  }", 1, types::FragmentKind::Function);
  method.symbol = "Store.save";
  Fragment generic = code("src/cache.js", 3, 5, "  get(k) {}", 1, types::FragmentKind::Function);
  // The bracketed suffix has to be dropped as well, so that Cache.get[K] defines get and matches
  // the call cache.get(b).
  generic.symbol = "Cache.get[K]";
  Fragment caller = code("src/app.js", 1, 1, "store.save(a); cache.get(b);");
  EdgeMap map = build({method, generic, caller});
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, method.id), 0.5);
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, generic.id), 0.5);
}

TEST(JavaScriptBuild, NameInNineFilesLinksToNoneAndOwnNamesNeverLink) {
  // Eight defining files are the most a name may have. With eight the caller links to all of them;
  // with nine it links to none, rather than to the first eight.
  for (size_t files : {8u, 9u}) {
    std::vector<Fragment> fs = {code("src/caller.js", 1, 1, "render(x)")};
    for (size_t i = 0; i < files; ++i) fs.push_back(code("src/d" + std::to_string(i) + ".js", 1, 1, "function render() {}"));
    EdgeMap map = build(fs);
    size_t linked = 0;
    // Index 0 is the caller, so counting starts at the first definition.
    for (size_t i = 1; i < fs.size(); ++i) linked += weight_of(map, fs[0].id, fs[i].id).has_value();
    EXPECT_EQ(linked, files == 8 ? 8u : 0u) << files;
  }
  // This fragment both defines and calls render. The call is taken as meant for its own
  // definition, so the same name in y.js gets no edge.
  Fragment both = code("src/x.js", 1, 2, "function render() {}\nrender(1)");
  Fragment other = code("src/y.js", 1, 1, "function render() {}");
  EXPECT_FALSE(weight_of(build({both, other}), both.id, other.id));
}

TEST(JavaScriptBuild, ImportsLinkEveryFragmentPairOfTheTwoFiles) {
  // Only the second fragment holds the import, yet the link is between files, so the fragments
  // around it take part too.
  std::vector<Fragment> fs = {code("src/app.js", 1, 1, "let one = 1;"),
                              code("src/app.js", 2, 2, "import { helper } from './lib';"),
                              code("src/app.js", 3, 3, "let three = 3;"), code("src/lib.js", 1, 1, "let x = 1;"),
                              code("src/lib.js", 2, 2, "let y = 2;")};
  EdgeMap map = build(fs);
  // Three fragments times two, in both directions, make 12 edges. No other relation adds to them,
  // as the texts share no called or defined names.
  EXPECT_EQ(map.size(), 12u);
  for (size_t a = 0; a < 3; ++a)
    for (size_t b = 3; b < 5; ++b) {
      EXPECT_DOUBLE_EQ(*weight_of(map, fs[a].id, fs[b].id), 0.55);
      EXPECT_DOUBLE_EQ(*weight_of(map, fs[b].id, fs[a].id), 0.275);
    }
}

TEST(JavaScriptBuild, ImportsReachOnlyJavaScriptFilesAndNeverTheImporter) {
  // The three imports cover a linked kind, a file that exists but is not JavaScript, and the
  // importer itself.
  Fragment app = code("src/app.js", 1, 3,
                      "import B from './Button.vue';\nimport s from './styles.css';\nimport me from './app';");
  // The template defines no names, so the edge to it can come only from the import path.
  Fragment button = code("src/Button.vue", 1, 1, "<template></template>");
  Fragment styles = code("src/styles.css", 1, 1, ".a {}");
  Fragment parent = code("lib/x.ts", 1, 1, "let z = 0;");
  Fragment deep = code("lib/sub/y.ts", 1, 1, "import { z } from '../x';");
  EdgeMap map = build({app, button, styles, parent, deep});
  EXPECT_DOUBLE_EQ(*weight_of(map, app.id, button.id), 0.55);
  // The stylesheet is among the fragments under the very path imported, so its kind is what
  // excludes it.
  EXPECT_FALSE(weight_of(map, app.id, styles.id));
  EXPECT_FALSE(weight_of(map, app.id, app.id));
  EXPECT_DOUBLE_EQ(*weight_of(map, deep.id, parent.id), 0.55);  // ".." collapsed before the lookup
}

// Each import pair is written once at its final weight, so the cases where
// two relations meet on one ordered pair must still keep the larger weight.
TEST(JavaScriptBuild, ImportsMeetingOtherEdgesKeepTheLargerWeight) {
  // Files a and b import each other, c imports only a, and calls run from a to b and from b to c.
  // The last entry repeats the one before it with the same path and range, and the final count of
  // 14 edges shows that the repeat adds none.
  std::vector<Fragment> fs = {
      code("src/a.ts", 1, 2, "import { b } from './b';\nrun(1);"),       // TypeScript call 0.7 beats 0.55
      code("src/a.ts", 3, 3, "let quiet = 0;"),
      code("src/b.js", 1, 2, "import { a } from './a';\nfunction run() {}"),  // imports back
      code("src/b.js", 3, 3, "show(2);"),
      code("src/c.js", 1, 1, "import { a } from './a';\nfunction show() {}"),
      code("src/c.js", 1, 1, "import { a } from './a';\nfunction show() {}"),  // the same fragment twice
  };
  EdgeMap map = build(fs);
  // A missing edge becomes 0.0, so a lost link fails as a wrong weight instead of reading an empty
  // optional.
  auto at = [&](size_t from, size_t to) { return weight_of(map, fs[from].id, fs[to].id).value_or(0.0); };
  EXPECT_DOUBLE_EQ(at(0, 2), 0.7);   // call over the forward import
  EXPECT_DOUBLE_EQ(at(2, 0), 0.55);  // b imports a: forward, not the reverse 0.35 of the call
  // Index 3 defines nothing that a calls, so the plain import weight is left in both directions.
  EXPECT_DOUBLE_EQ(at(0, 3), 0.55);
  EXPECT_DOUBLE_EQ(at(3, 0), 0.55);
  EXPECT_DOUBLE_EQ(at(1, 2), 0.55);
  // File b is JavaScript, so its call to show weighs 0.5, not the 0.7 that the TypeScript caller
  // in a gets.
  EXPECT_DOUBLE_EQ(at(3, 4), 0.5);   // a call between files without an import
  EXPECT_DOUBLE_EQ(at(4, 3), 0.25);
  EXPECT_DOUBLE_EQ(at(4, 0), 0.55);  // c imports a; a does not import c
  // Only the reverse of c's import joins this pair, which gives half of 0.55.
  EXPECT_DOUBLE_EQ(at(0, 4), 0.275);
  EXPECT_DOUBLE_EQ(at(1, 4), 0.275);
  // a<->b: 2x2 both ways; c->a: 1x2 both ways; b<->c: the call pair both ways.
  EXPECT_EQ(map.size(), 8u + 4u + 2u);
}

// The build charges no edge contribution; only a stopped run (here a cancel)
// ends its passes early, with the reason recorded once.
TEST(JavaScriptBuild, ChargesNothingAndStopsOnlyWithTheRun) {
  // The running case expects 1200 edges: 600 callers linked to one definition, each in both
  // directions.
  const struct {
    bool cancelled;
    size_t edges;
    std::set<resource::LimitReason> reasons;
  } cases[] = {{false, 1200u, {}}, {true, 0u, {resource::LimitReason::Cancelled}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cancelled ? "cancelled" : "running");
    // Each case gets its own budget, so the reason recorded by one cannot show up in the other.
    auto budget = resource::RunBudget::from_timeout(300);
    // The flag is set before the build starts, so a cancelled run must give no edges at all, not a
    // partial map.
    budget->cancel_flag()->store(c.cancelled);
    // The scope puts the budget in force for this iteration and ends with it, so it has to be in
    // place before build is called.
    resource::BudgetScope scope(budget);
    std::vector<Fragment> fs;
    for (int i = 0; i < 600; ++i) fs.push_back(code("src/f" + std::to_string(1000 + i) + ".js", 1, 1, "target_fn()"));
    // One file defines the name, so the limit of eight defining files does not apply, however many
    // callers there are.
    fs.push_back(code("src/def.js", 1, 1, "function target_fn() {}"));
    EXPECT_EQ(build(fs).size(), c.edges);
    EXPECT_EQ(budget->reasons(), c.reasons);
    // The tally must stay at zero even after 1200 edges, which is what shows that the build
    // charges nothing.
    EXPECT_EQ(resource::edge_tally(), 0u);
  }
}

// --- discover ----------------------------------------------------------------

class JavaScriptDiscover : public ::testing::Test {
 protected:
  // Takes and returns paths relative to the temporary directory, so the tests can compare short
  // names. The order of the results is kept, because several tests check it.
  std::vector<std::string> discover(const std::vector<std::string>& changed,
                                    const std::vector<std::string>& candidates) {
    MapCache cache;
    std::vector<std::string> changed_paths, candidate_paths;
    for (const std::string& c : changed) changed_paths.push_back(dir / c);
    for (const std::string& c : candidates) candidate_paths.push_back(dir / c);
    std::vector<std::string> found = paths_of(JavaScriptEdgeBuilder().discover(
        entries(changed_paths), entries(candidate_paths), std::string_view(dir.path()), cache));
    EXPECT_EQ(cache.lookups, 0u);  // texts come from the files themselves
    // Cuts off the directory and the separator after it. This relies on every result lying below
    // the temporary directory.
    for (std::string& path : found) path = path.substr(dir.path().size() + 1);
    return found;
  }
  // GoogleTest creates a new fixture object for each test, so files written by one test are not
  // seen by another.
  tavolin::testing::TempDir dir;
};

TEST_F(JavaScriptDiscover, OnlyOtherLanguagesChangedFindsNothing) {
  dir.write("src/b.ts", "import { x } from './a';\n");
  // The changed files are not even written to disk; their extensions are enough to end the search.
  EXPECT_TRUE(discover({"a.py", "README.md"}, {"src/b.ts"}).empty());
}

TEST_F(JavaScriptDiscover, AnImporterIsFoundByTheStem) {
  dir.write("src/util/format.ts", "export const x = 1;\n");
  dir.write("src/app.ts", "import { formatDate } from './util/format';\n");
  // This import shares the directory util with the changed file but ends in parse, so a directory
  // in common is not enough for a match.
  dir.write("src/other.ts", "import { y } from './util/parse';\n");
  EXPECT_EQ(discover({"src/util/format.ts"}, {"src/app.ts", "src/other.ts"}), (std::vector<std::string>{"src/app.ts"}));
}

TEST_F(JavaScriptDiscover, StemsCompareLowerCasedAndIndexFilesGiveTheirDirectory) {
  // The changed files are empty, so their importers can be found only through names: Widget
  // compares as widget, and button/index.ts stands for button.
  dir.write("src/Widget.tsx", "");
  dir.write("src/uses_widget.js", "const W = require('./widget');\n");
  dir.write("src/button/index.ts", "");
  dir.write("src/uses_button.ts", "import B from './button';\n");
  EXPECT_EQ(discover({"src/Widget.tsx", "src/button/index.ts"}, {"src/uses_widget.js", "src/uses_button.ts"}),
            (std::vector<std::string>{"src/uses_button.ts", "src/uses_widget.js"}));
}

TEST_F(JavaScriptDiscover, ShortStemsNeverMatchButExportsDo) {
  // The stem ab has two letters and is too short to match, so by_name.ts is missed although its
  // specifier points at this very file. The exported render is matched instead, against the
  // imported Render in lower case, whatever module that import names.
  dir.write("src/ab.ts", "export default function render() {}\n");
  dir.write("src/by_name.ts", "import { x } from './ab';\n");
  dir.write("src/by_export.ts", "import { Render as R } from 'anywhere';\n");
  EXPECT_EQ(discover({"src/ab.ts"}, {"src/by_name.ts", "src/by_export.ts"}),
            (std::vector<std::string>{"src/by_export.ts"}));
}

TEST_F(JavaScriptDiscover, ImportsFindFilesBeforeIndexFilesAndStopAtOtherKinds) {
  // The bare import of theme.css is not collected as a specifier; the form with a binding is what
  // leads to the stylesheet.
  dir.write("src/a.ts", "import { b } from './b';\nimport './theme.css';\nimport s from './theme.css';\n");
  dir.write("src/b.ts", "");
  dir.write("src/b/index.ts", "");
  // The stylesheet itself is found, but text in it that looks like an import is not followed, so
  // deeper.ts stays out.
  dir.write("src/theme.css", "import x from './deeper';\n");
  dir.write("src/deeper.ts", "");
  // Both b.ts and b/index.ts are candidates for ./b, and only the plain file is returned.
  EXPECT_EQ(discover({"src/a.ts"}, {"src/b/index.ts", "src/b.ts", "src/theme.css", "src/deeper.ts"}),
            (std::vector<std::string>{"src/b.ts", "src/theme.css"}));
}

TEST_F(JavaScriptDiscover, TwoHopsAtMost) {
  // Each file imports the one before it. From alpha.ts, beta.ts is one hop away and gamma.ts two;
  // delta.ts would need a third.
  dir.write("alpha.ts", "");
  dir.write("beta.ts", "import { a } from './alpha';\n");
  dir.write("gamma.ts", "import { b } from './beta';\n");
  dir.write("delta.ts", "import { g } from './gamma';\n");
  // Candidates are passed in the opposite order, so the expected list also shows that results are
  // sorted.
  EXPECT_EQ(discover({"alpha.ts"}, {"delta.ts", "gamma.ts", "beta.ts"}),
            (std::vector<std::string>{"beta.ts", "gamma.ts"}));
}

TEST_F(JavaScriptDiscover, ChangedFilesAreNeverFoundAndParentImportsResolve) {
  dir.write("src/app/main.ts", "import { x } from '../lib/tool';\nimport { y } from './peer';\n");
  dir.write("src/lib/tool.ts", "");
  dir.write("src/app/peer.ts", "");
  // The candidate src/app/./peer.ts is another spelling of a changed file. It has to be recognised
  // as such and left out, although main.ts imports it.
  EXPECT_EQ(discover({"src/app/main.ts", "src/app/peer.ts"}, {"src/app/./peer.ts", "src/lib/tool.ts"}),
            (std::vector<std::string>{"src/lib/tool.ts"}));
}

TEST_F(JavaScriptDiscover, ResultsSortByComponents) {
  dir.write("changed.ts", "import './a/b';\nimport x from './a/b';\nimport y from './a-b';\n");
  dir.write("a/b.ts", "");
  dir.write("a-b.ts", "");
  // Plain string order would put a-b.ts first, since the hyphen sorts before the slash. Compared
  // by components, a is shorter than a-b.ts and comes first.
  EXPECT_EQ(discover({"changed.ts"}, {"a-b.ts", "a/b.ts"}), (std::vector<std::string>{"a/b.ts", "a-b.ts"}));
}

}  // namespace
}  // namespace tavolin::edges::semantic::javascript
