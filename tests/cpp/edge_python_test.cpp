/*
 * Pins down how Python sources become weighted links between fragments, and how a changed file
 * leads to others. The toolkit tests cover the text scanners and the import resolver, whose module
 * names the later tests rely on. The build tests send fragments through build and read weights
 * from the map: 0.7 for a name, 0.65 for a short called one, 0.5 for a short capitalised one,
 * times 1.5 if imported and 0.2 if not, and half of that on the way back. A budget acts on build
 * only while its scope is open. The discover tests read texts through a cache that counts lookups.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "edges/semantic/python/builder.hpp"
#include "edges/semantic/python/scanners.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"
#include "semantic_test_support.hpp"
#include "util/text.hpp"

namespace tavolin::edges::semantic::python {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using types::Fragment;

using Names = std::unordered_set<std::string>;
const Root kRoot = std::string_view("/r");

// With the default root /r, a fixture path such as /r/pkg/util.py becomes the module pkg.util.
EdgeMap build(const std::vector<Fragment>& fragments, Root root = kRoot) {
  return PythonEdgeBuilder().build(fragments, root);
}

// --- toolkit -----------------------------------------------------------------

TEST(PythonToolkit, CallsLeaveOutKeywordsAndCapitalisedNamesAreUnfiltered) {
  // Widget lands in both sets, because a capitalised name followed by a parenthesis is also a
  // call. For obj.save only the last part is kept.
  std::string text = "print(x); len(y); obj.save(z); Widget(parent)";
  EXPECT_EQ(extract_calls(text), (Names{"save", "Widget"}));
  EXPECT_EQ(extract_capitalized_names(text), (Names{"Widget"}));
  // Spaces may stand before the parenthesis, and the name in a def line counts as a call too. A
  // fragment can therefore appear to call what it defines, and build has to avoid the self edge.
  EXPECT_EQ(extract_calls("def run (a):\n  return isinstance(a, int) or go  (a)"), (Names{"run", "go"}));
  EXPECT_EQ(PY_KEYWORDS->size(), 55u);
}

TEST(PythonToolkit, ModulePrefixes) {
  Names modules;
  // Adds the text before each dot and then the whole, so importing a.b.c also counts as importing
  // a and a.b.
  add_module_prefixes(modules, "a.b.c");
  EXPECT_EQ(modules, (Names{"a", "a.b", "a.b.c"}));
  Names odd;
  // Empty parts are not merged: the text before the second dot is "a.", and it goes in as it is.
  add_module_prefixes(odd, "a..b");
  EXPECT_EQ(odd, (Names{"a", "a.", "a..b"}));
}

TEST(PythonToolkit, RelativeModulesResolveAgainstTheFilesDirectory) {
  struct Case {
    std::string module;
    std::string file;
    Root root;
    std::optional<std::string> expected;
  };
  // One dot stands for the file's directory, and each further dot climbs one level: "..core" in
  // pkg/sub/mod.py goes from pkg.sub up to pkg and gives pkg.core. Names without a leading dot
  // come back unchanged, even the empty one. No value means that the import names no module.
  std::vector<Case> cases = {
      {"os.path", "/r/x.py", kRoot, "os.path"},
      {"", "/r/x.py", kRoot, ""},
      {".util", "/r/pkg/sub/mod.py", kRoot, "pkg.sub.util"},
      {"..core", "/r/pkg/sub/mod.py", kRoot, "pkg.core"},
      {".", "/r/pkg/sub/mod.py", kRoot, "pkg.sub"},
      {".util", "pkg/sub/mod.py", std::nullopt, "pkg.sub.util"},
      {".util", "/r/mod.py", kRoot, "util"},
      {".", "/r/mod.py", kRoot, std::nullopt},       // the root has no module name
      {".", "/r/src/mod.py", kRoot, std::nullopt},   // nor has a source root
      {"..x", "pkg/mod.py", std::nullopt, "x"},     // pkg, then the empty directory
      {"...x", "pkg/mod.py", std::nullopt, std::nullopt},  // climbs above the path
      {"..", "/mod.py", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_module(c.module, c.file, c.root), c.expected) << c.module << " " << c.file;
}

TEST(PythonToolkit, ImportsOfAText) {
  // The text mixes forms that are read in full with forms that are read in part: a commented
  // import, a star, a backslash at the line's end, and a parenthesis that closes on the next line.
  PythonImports imports = extract_imports(
      "import os.path\nimport numpy as np\nimport a, b\n# from hidden import z\n"
      "from x import a as b, c\nfrom y import *\nfrom w import a, \\\nfrom v import (a,\n    b)\n"
      "def f():\n    from .util import g\n",
      "/r/pkg/sub/mod.py", kRoot);
  // Dotted names bring their prefixes along. Only the first module of "import a, b" is taken, so b
  // is missing, and so is the commented "hidden".
  EXPECT_EQ(imports.modules, (Names{"os", "os.path", "numpy", "a", "x", "y", "w", "v", "pkg", "pkg.sub",
                                    "pkg.sub.util"}));
  // Entries keep the order of the text. A renamed import is listed under its original name, a star
  // gives an empty list, and names on a following line are not read, so v has a but not b.
  std::vector<FromImport> expected = {
      {"x", {"a", "c"}}, {"y", {}}, {"w", {"a"}}, {"v", {"a"}}, {"pkg.sub.util", {"g"}}};
  EXPECT_EQ(imports.from_imports, expected);
}

TEST(PythonToolkit, RelativeImportOfASubmodule) {
  // Without a root, the relative path itself gives the package, pkg.sub. The prefixes go into
  // modules only; the from-import keeps the full name.
  PythonImports imports = extract_imports("from .util import f\n", "pkg/sub/mod.py", std::nullopt);
  EXPECT_EQ(imports.modules, (Names{"pkg", "pkg.sub", "pkg.sub.util"}));
  std::vector<FromImport> expected = {{"pkg.sub.util", {"f"}}};
  EXPECT_EQ(imports.from_imports, expected);
}

// The import lines' module texts, resolved against a file, give the
// modules extract_imports gives that file: the record's reading and the rule agree.
TEST(PythonToolkit, ImportTextsGiveTheModules) {
  // The last literal is split because a hex escape takes in every hex digit after it, and "be"
  // would otherwise be read as part of the escape.
  const std::vector<std::string> texts = {
      "",
      "import os.path\nimport numpy as np\nimport a, b\n# from hidden import z\n",
      "from x import a as b, c\nfrom y import *\nfrom w import a, \\\nfrom v import (a,\n    b)\n",
      "def f():\n    from .util import g\n    from ..core.x import h\nfrom . import k\n",
      "import .odd\nfrom ... import far\nfrom .a.b import c\nimport  spaced . no\n",
      "\xc3\xa9t\xc3\xa9 = 1\nimport caf\xc3\xa9\nfrom \xc3\xbc" "ber import x\n",
  };
  // The four files resolve the same relative import differently: "from . import k" gives pkg.sub
  // for the first and no module at all for /r/mod.py.
  const std::vector<std::pair<std::string, Root>> files = {
      {"/r/pkg/sub/mod.py", kRoot}, {"/r/mod.py", kRoot}, {"/r/src/a/b.py", kRoot}, {"pkg/mod.py", std::nullopt}};
  // import_module_texts sees the text alone, so one result serves all four files; the path and
  // root come in only with imported_modules.
  for (const std::string& text : texts) {
    for (const auto& [file, root] : files)
      EXPECT_EQ(imported_modules(import_module_texts(text), file, root), extract_imports(text, file, root).modules)
          << text << " " << file;
  }
}

TEST(PythonToolkit, AnUnresolvableFromImportIsDroppedWhole) {
  // The dot stands for the root directory, which has no module name, so neither a module nor the
  // name h is recorded.
  PythonImports imports = extract_imports("from . import h\n", "/r/mod.py", kRoot);
  EXPECT_TRUE(imports.modules.empty());
  EXPECT_TRUE(imports.from_imports.empty());
}

// The hand scan of ASCII text (python/scanners.hpp, beside the patterns) must
// give each pattern's captures: a table of the corners the patterns turn on,
// then texts drawn from the pieces they read.
void expect_scan_as_pattern(const std::string& text) {
  // Pairs a pattern with the scanner that must agree with it. The scanners return views, so the
  // text has to outlive both lists.
  struct Pattern {
    const char* name;
    const util::Regex& regex;
    std::vector<std::string_view> (*scan)(std::string_view);
  };
  const Pattern patterns[] = {{"call", *CALL_PATTERN, call_names},
                              {"capitalised", *TYPE_NAME_PATTERN, capitalized_names},
                              {"definition", *DEFINITION_PATTERN, defined_names}};
  for (const Pattern& p : patterns) {
    std::vector<std::string_view> expected;
    // Captures are collected in the order of the text and with repeats, so a scanner that drops a
    // duplicate or reorders names fails.
    p.regex.for_each_match(text, [&](const util::RegexMatch& m) { expected.push_back(*m.group(text, 1)); });
    EXPECT_EQ(p.scan(text), expected) << p.name << " in " << util::quoted(text);
  }
}

TEST(PythonToolkit, HandScanGivesEachPatternsCaptures) {
  // The corners include keywords that run on into longer words (define, classy, asyncdef), line
  // breaks between a keyword and its name, names after a digit, and a def that ends the text. The
  // last text is not ASCII, and there too the results must agree.
  const char* texts[] = {
      "",
      "f(x)\nobj.save (z); Widget\t(parent)\n9go(1) _x( a9_(\n(b) (\nc\n\r\v\f(",
      "a((b)) f ( ( Foo(Bar(baz())) x.Y.Z w__(",
      "Abc aBc _Abc 9Abc A A_b9 x.Y Y.x ABC_DEF\nQ",
      "def f():\nclass A:\n  async def g():\n\tasync\n def h\n    def\n\n  name\nclass\r\nB\n",
      "define x\nclassy y\nasyncdef z\nasync define w\ndef 9x\ndef _ok\n  x = 1; def not_at_line_start\ndef",
      "\n\n   \ndef a\ndef b def c\n# def d\nclass E(F):\n    def __init__(self): pass",
      "def \n 9x\nasync \n\n def y\ndef\tclass\n",
      "def caf\xc3\xa9():\n    return \xc3\xa9t\xc3\xa9(Widget)\nclass \xc3\x89:\n",
  };
  for (const char* text : texts) expect_scan_as_pattern(text);
}

TEST(PythonToolkit, HandScanGivesEachPatternsCapturesOnDrawnTexts) {
  // All six ASCII white space characters are among the pieces, as are a control character and a
  // digit, so joins such as "def9" or a keyword and a name parted by a form feed can come up.
  const char* pieces[] = {"def", "class", "async", "import", "Foo", "bar", "_x", "9", "A", "z", " ", "  ", "\n", "\t",
                          "\r", "\v", "\f", "(", ")", ".", ":", "#", ",", "=", "\"", "\x01"};
  testing::for_each_drawn_text(pieces, 4000, [](const std::string& text) { expect_scan_as_pattern(text); });
}

// --- build -------------------------------------------------------------------

TEST(PythonBuild, NoPythonFragmentsNoEdgesAndUpperCaseExtensionsCount) {
  // One file calls what the other defines, so it is the .js extension that keeps the map empty.
  EXPECT_TRUE(build({code("/r/a.js", 1, 2, "function f() {}"), code("/r/b.js", 1, 2, "f()")}).empty());
  EdgeMap map = build({code("/r/A.PY", 1, 2, "def helper():\n    pass"), code("/r/b.py", 1, 2, "helper()")});
  EXPECT_TRUE(weight_of(map, edges::testing::fid("/r/b.py", 1, 2), edges::testing::fid("/r/A.PY", 1, 2)));
}

TEST(PythonBuild, FromImportModuleAndCallerLinks) {
  // The import and the call sit in separate fragments of one file. This keeps apart the links that
  // belong to the importing fragment and those that hold for the whole file.
  Fragment import = code("/r/app/main.py", 1, 1, "from pkg.util import load_rows, ld\n");
  Fragment caller = code("/r/app/main.py", 3, 4, "def run():\n    return load_rows()\n");
  Fragment def = code("/r/pkg/util.py", 1, 2, "def load_rows():\n    return []\n", 5);
  Fragment short_def = code("/r/pkg/util.py", 4, 4, "def ld(): pass\n", 2);
  // With 50 it is the largest of util.py's fragments and stands for the module, though the import
  // names nothing it defines.
  Fragment largest = code("/r/pkg/util.py", 6, 9, "X = [1, 2, 3]\n", 50);
  Fragment package = code("/r/pkg/__init__.py", 1, 1, "VERSION = 1\n", 3);
  EdgeMap map = build({import, caller, def, short_def, largest, package});

  EXPECT_DOUBLE_EQ(*weight_of(map, import.id, short_def.id), 0.75);  // the from-import alone
  EXPECT_DOUBLE_EQ(*weight_of(map, short_def.id, import.id), 0.375);
  EXPECT_DOUBLE_EQ(*weight_of(map, import.id, largest.id), 0.75);  // module pkg.util
  EXPECT_DOUBLE_EQ(*weight_of(map, import.id, package.id), 0.75);  // its package pkg
  EXPECT_DOUBLE_EQ(*weight_of(map, package.id, import.id), 0.375);
  // Both the from-import and the name load_rows lead to this fragment, so only a lower bound is
  // checked.
  EXPECT_GE(*weight_of(map, import.id, def.id), 0.75);
  EXPECT_DOUBLE_EQ(*weight_of(map, caller.id, def.id), 1.05);  // imported by the file: 0.7 x 1.5
  // The way back is half the forward weight: 1.05 gives 0.525.
  EXPECT_DOUBLE_EQ(*weight_of(map, def.id, caller.id), 0.525);
  EXPECT_FALSE(weight_of(map, caller.id, largest.id));  // module links only from the importing fragment
}

TEST(PythonBuild, SameFileCallAndNoSelfEdge) {
  // The body calls its own function, which would give a self edge if the builder did not leave it
  // out.
  Fragment helper = code("/r/m.py", 1, 3, "def helper():\n    return helper()\n");
  Fragment main = code("/r/m.py", 5, 6, "def main():\n    return helper()\n");
  EdgeMap map = build({helper, main});
  // No import backs the name, so the weight is 0.7 x 0.2 = 0.14, even within one file.
  EXPECT_DOUBLE_EQ(*weight_of(map, main.id, helper.id), 0.14);
  EXPECT_DOUBLE_EQ(*weight_of(map, helper.id, main.id), 0.07);
  EXPECT_FALSE(weight_of(map, helper.id, helper.id));
  // The map counts directions, so one linked pair makes two entries.
  EXPECT_EQ(map.size(), 2u);
}

TEST(PythonBuild, ShortNamesTakeTheCallAndCapitalisedWeights) {
  Fragment def = code("/r/lib_fn.py", 1, 2, "def fn():\n    pass\nclass Ab:\n    pass\n");
  Fragment call = code("/r/user.py", 1, 1, "fn(1)\n");
  Fragment mention = code("/r/other.py", 1, 1, "x = Ab\n");
  EdgeMap map = build({def, call, mention});
  // A two-letter name gets no 0.7 as a plain name; the call gives 0.65 x 0.2 = 0.13.
  EXPECT_DOUBLE_EQ(*weight_of(map, call.id, def.id), 0.13);
  // The capitalised mention gives 0.5 x 0.2 = 0.1.
  EXPECT_DOUBLE_EQ(*weight_of(map, mention.id, def.id), 0.1);
}

TEST(PythonBuild, NameDefinedInNineFilesMakesNoNameLinks) {
  // Eight defining files is the last count that still links. A ninth removes all the links, not
  // just its own.
  for (size_t files : {8u, 9u}) {
    std::vector<Fragment> fs = {code("/r/caller.py", 1, 1, "shared_fn()\n")};
    for (size_t i = 0; i < files; ++i)
      fs.push_back(code("/r/d" + std::to_string(i) + ".py", 1, 2, "def shared_fn():\n    pass\n"));
    EdgeMap map = build(fs);
    size_t linked = 0;
    for (size_t i = 1; i < fs.size(); ++i) linked += weight_of(map, fs[0].id, fs[i].id).has_value();
    EXPECT_EQ(linked, files == 8 ? 8u : 0u) << files;
  }
}

TEST(PythonBuild, WidelyReferredNamesLinkOnlyThroughImports) {
  // Up to 64 referring fragments, a bare name links to every definition here; from 65 on, only an
  // import can confirm it.
  for (size_t referrers : {64u, 65u}) {
    std::vector<Fragment> fs = {code("/r/lib/tools.py", 1, 2, "def common_fn():\n    pass\n"),
                                code("/r/other.py", 1, 2, "def common_fn():\n    pass\n")};
    for (size_t i = 0; i < referrers; ++i)
      fs.push_back(code("/r/u" + std::to_string(i) + ".py", 1, 2, "import tools\ncommon_fn()\n"));
    EdgeMap map = build(fs);
    const types::FragmentId& referrer = fs[2].id;
    // "import tools" confirms lib/tools.py, as the leading lib is no part of the module name. The
    // weight stays 0.7 x 1.5 on both sides of the limit.
    EXPECT_DOUBLE_EQ(*weight_of(map, referrer, fs[0].id), 1.05) << referrers;
    // Nobody imports other.py, so its link rests on the name alone and goes away at 65.
    EXPECT_EQ(weight_of(map, referrer, fs[1].id).has_value(), referrers == 64) << referrers;
  }
}

TEST(PythonBuild, RenamedImportsLinkThroughTheAlias) {
  // From app/views.py, ".models" resolves to app.models, and U then stands for User in the file's
  // other fragments too.
  Fragment import = code("/r/app/views.py", 1, 1, "from .models import User as U\n");
  Fragment use = code("/r/app/views.py", 3, 5, "def show():\n    x = U\n    return x\n");
  Fragment call = code("/r/app/views.py", 7, 8, "def make():\n    return U()\n");
  Fragment user = code("/r/app/models.py", 1, 2, "class User:\n    pass\n");
  // Really defines a U, so a lookup by the bare name would lead here instead of to User.
  Fragment other_u = code("/r/other.py", 1, 2, "class U:\n    pass\n");
  EdgeMap map = build({import, use, call, user, other_u});
  // A capitalised mention of an imported name: 0.5 x 1.5 = 0.75.
  EXPECT_DOUBLE_EQ(*weight_of(map, use.id, user.id), 0.75);
  // A call of an imported name: 0.65 x 1.5 = 0.975, and half of it, 0.4875, on the way back.
  EXPECT_DOUBLE_EQ(*weight_of(map, call.id, user.id), 0.975);
  EXPECT_DOUBLE_EQ(*weight_of(map, user.id, call.id), 0.4875);
  EXPECT_FALSE(weight_of(map, use.id, other_u.id));
  EXPECT_FALSE(weight_of(map, call.id, other_u.id));
}

TEST(PythonBuild, ExportsKeepTheNarrowestDefinitionAndModulesTheFirstFile) {
  Fragment wide = code("/r/src/app/x.py", 1, 11, "def pick():\n    pass\n", 9);
  Fragment narrow = code("/r/src/app/x.py", 20, 23, "def pick():\n    pass\n", 1);
  // Without their source roots src and lib, this file and src/app/x.py are both the module app.x.
  Fragment twin = code("/r/lib/app/x.py", 1, 3, "def other_fn():\n    pass\n", 1);
  Fragment importer = code("/r/main.py", 1, 1, "from app.x import pick, other_fn\n");
  EdgeMap map = build({wide, narrow, twin, importer}, kRoot);
  EXPECT_DOUBLE_EQ(*weight_of(map, importer.id, narrow.id), 1.05);  // by name, imported module
  // A link by name goes to every definition in an imported module, so the wide one gets the same
  // weight as the narrow one.
  EXPECT_DOUBLE_EQ(*weight_of(map, importer.id, wide.id), 1.05);
  EXPECT_DOUBLE_EQ(*weight_of(map, importer.id, twin.id), 1.05);
  // Module files keep src/app/x.py's largest fragment; lib/app/x.py gets no module link.
  Fragment plain = code("/r/plain.py", 1, 1, "import app.x\n");
  EdgeMap modules = build({wide, narrow, twin, plain}, kRoot);
  EXPECT_DOUBLE_EQ(*weight_of(modules, plain.id, wide.id), 0.75);
  EXPECT_FALSE(weight_of(modules, plain.id, twin.id));
}

TEST(PythonBuild, FromImportReachesTheNarrowestExport) {
  // Unlike pick above, the two-letter ab makes no link by name, so the from-import's own 0.75
  // shows.
  Fragment wide = code("/r/m.py", 1, 11, "def ab():\n    pass\n", 9);
  Fragment narrow = code("/r/m.py", 20, 23, "def ab():\n    pass\n", 1);
  Fragment importer = code("/r/main.py", 1, 1, "from m import ab\n");
  EdgeMap map = build({wide, narrow, importer}, kRoot);
  EXPECT_DOUBLE_EQ(*weight_of(map, importer.id, narrow.id), 0.75);
  EXPECT_DOUBLE_EQ(*weight_of(map, importer.id, wide.id), 0.75);  // the module's largest fragment
  // Spans 11 lines like wide and comes first in the list below. It is smaller than wide, so it
  // cannot be reached as the module's largest fragment, only by winning the tie.
  Fragment same_span = code("/r/m.py", 30, 40, "def ab():\n    pass\n", 1);
  EdgeMap tie = build({same_span, wide, importer}, kRoot);
  EXPECT_DOUBLE_EQ(*weight_of(tie, importer.id, same_span.id), 0.75);  // first of equal spans
}

// 600 importers of one package, each making one edge pair, and the package last.
std::vector<Fragment> importers() {
  std::vector<Fragment> fs;
  // Starting at 1000 keeps the numbers at four digits, so the paths sort in the same order as the
  // list.
  for (int i = 0; i < 600; ++i) fs.push_back(code("/r/f" + std::to_string(1000 + i) + ".py", 1, 1, "import pkg\n"));
  fs.push_back(code("/r/pkg/__init__.py", 1, 1, "X = 1\n"));
  return fs;
}

// Counts the linked importers from the front and then checks that none follows the first gap, so a
// result of 512 means exactly fragments 0 to 511.
size_t linked_importers(const EdgeMap& map, const std::vector<Fragment>& fs) {
  size_t n = 0;
  while (n < 600 && weight_of(map, fs[n].id, fs[600].id)) ++n;
  for (size_t i = n; i < 600; ++i) EXPECT_FALSE(weight_of(map, fs[i].id, fs[600].id)) << i;
  return n;
}

TEST(PythonBuild, PollsBeforeEvery256thFragmentAndStopsWithTheEdgesSoFar) {
  std::vector<Fragment> fs = importers();
  test_support::ScopedEnv env("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "2");  // polls 0 and 256 pass
  // The timeout is not meant to run out; the poll count set above ends the run.
  auto budget = resource::RunBudget::from_timeout(300);
  resource::BudgetScope scope(budget);
  EdgeMap map = build(fs);
  EXPECT_EQ(linked_importers(map, fs), 512u);  // a stop while fragment 300 links ends at 512
  // 512 importers with one edge each way make 1024 entries.
  EXPECT_EQ(map.size(), 1024u);
  EXPECT_EQ(resource::edge_tally(), 1024u);  // charged at the polls before 256 and 512
  EXPECT_EQ(budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::Deadline});
}

TEST(PythonBuild, ACancelledRunStopsAtTheFirstPoll) {
  std::vector<Fragment> fs = importers();
  auto budget = resource::RunBudget::from_timeout(300);
  // The flag is set before build starts, so the poll at fragment 0 already sees it and nothing is
  // linked.
  budget->cancel_flag()->store(true);
  resource::BudgetScope scope(budget);
  EXPECT_TRUE(build(fs).empty());
  EXPECT_EQ(budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::Cancelled});
}

TEST(PythonBuild, WithoutABudgetEveryFragmentLinks) {
  std::vector<Fragment> fs = importers();
  EXPECT_EQ(linked_importers(build(fs), fs), 600u);
}

// 120 modules of 20 fragments: definitions, calls and mentions across
// modules, plain, from- and renamed imports; more chunks than a wave of two threads.
std::vector<Fragment> linked_modules() {
  std::vector<Fragment> fs;
  for (int m = 0; m < 120; ++m) {
    std::string path = "/r/pkg/m" + std::to_string(m) + ".py";
    // The next module forms a ring, with m119 leading back to m0. The far one is seven times the
    // index modulo 120, so m1 refers to m7, while multiples of 20 refer to themselves: 20 x 7 =
    // 140 gives 20.
    std::string next = "m" + std::to_string((m + 1) % 120), far = "m" + std::to_string((m * 7) % 120);
    fs.push_back(code(path, 1, 2, "import pkg." + next + "\nfrom pkg." + far + " import fn_" + far + "_3 as alias\n"));
    // The import fragment and these 19 make the 20 of a module, 2400 in all.
    for (int k = 1; k < 20; ++k) {
      std::string body = "def fn_m" + std::to_string(m) + "_" + std::to_string(k) + "():\n    return fn_" + far + "_" +
                         std::to_string(k) + "() + alias() + Shared" + std::to_string(k % 5) + "\n";
      // Holds for k = 5, 10 and 15. Each Shared name is defined in 24 files, beyond the eight
      // within which a bare name links.
      if (k % 5 == 0) body += "class Shared" + std::to_string(m % 5) + ":\n    pass\n";
      fs.push_back(code(path, 10 * k, 10 * k + 3, body));
    }
  }
  return fs;
}

// An ordered map keyed by both hashes can be compared with ==, whatever order for_each visits the
// edges in.
std::map<std::pair<uint64_t, uint64_t>, double> pairs_of(const EdgeMap& map) {
  std::map<std::pair<uint64_t, uint64_t>, double> out;
  map.for_each([&](const types::FragmentId& s, const types::FragmentId& t, double w) { out[{s.hash, t.hash}] = w; });
  return out;
}

TEST(PythonBuild, ThePoolSizeChangesNeitherTheEdgesNorThePolls) {
  std::vector<Fragment> fs = linked_modules();
  std::map<std::pair<uint64_t, uint64_t>, double> serial;
  // One thread has to come first, because its edges are what the other sizes are compared with.
  for (int threads : {1, 2, 3}) {
    tbb::task_arena arena(threads);
    auto edges = pairs_of(arena.execute([&] { return build(fs); }));
    if (threads == 1) serial = edges;
    // Keeps the comparison below from passing on empty or nearly empty maps.
    EXPECT_GT(edges.size(), 5000u);
    EXPECT_EQ(edges, serial) << threads;

    std::vector<Fragment> polled = importers();
    test_support::ScopedEnv env("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "2");
    // The arena may run this function on another thread, so the budget's scope is opened inside
    // it, together with build.
    arena.execute([&] {
      auto budget = resource::RunBudget::from_timeout(300);
      resource::BudgetScope scope(budget);
      EdgeMap map = build(polled);
      EXPECT_EQ(linked_importers(map, polled), 512u) << threads;
      EXPECT_EQ(resource::edge_tally(), 1024u) << threads;
    });
  }
}

// --- discover ----------------------------------------------------------------

std::vector<std::string> discover(const std::vector<std::string>& changed, const std::vector<std::string>& candidates,
                                  MapCache& cache, Root root = kRoot) {
  // Takes the changed files first and then the candidates; only candidates can be returned.
  return paths_of(PythonEdgeBuilder().discover(entries(changed), entries(candidates), root, cache));
}

TEST(PythonDiscover, NoChangedPythonFileReadsNothing) {
  MapCache cache({{"/r/b.py", "import a\n"}});
  EXPECT_TRUE(discover({"/r/README.md"}, {"/r/b.py", "/r/a.py"}, cache).empty());
  // Without a changed Python file the search ends before a single candidate is read, even though
  // b.py could be.
  EXPECT_EQ(cache.lookups, 0u);
}

TEST(PythonDiscover, TwoHopsAlongAnImportChain) {
  // From a.py, b is the first hop and c the second; d would be a third and is left out.
  MapCache cache({{"/r/a.py", "import b\n"}, {"/r/b.py", "import c\n"}, {"/r/c.py", "import d\n"}, {"/r/d.py", ""}});
  EXPECT_EQ(discover({"/r/a.py"}, {"/r/b.py", "/r/c.py", "/r/d.py"}, cache),
            (std::vector<std::string>{"/r/b.py", "/r/c.py"}));
}

TEST(PythonDiscover, ImportersOfTheChangedModuleAndOfItsSubpackages) {
  // The changed file is the module pkg. abs.py reaches it through the prefix of pkg.sub, and
  // rel.py because its dot resolves to pkg. notes.md has a matching import but is no Python file.
  MapCache cache({{"/r/pkg/__init__.py", ""},
                  {"/r/abs.py", "from pkg.sub import x\n"},
                  {"/r/pkg/rel.py", "from . import y\n"},
                  {"/r/none.py", "import other\n"},
                  {"/r/notes.md", "import pkg\n"}});
  EXPECT_EQ(discover({"/r/pkg/__init__.py"}, {"/r/none.py", "/r/pkg/rel.py", "/r/abs.py", "/r/notes.md"}, cache),
            (std::vector<std::string>{"/r/abs.py", "/r/pkg/rel.py"}));
}

TEST(PythonDiscover, ChangedFilesStartTheSearchButAreNeverFound) {
  // x.py is changed and no candidate; y.py is changed too and imported by x.
  MapCache cache({{"/r/x.py", "import y\nimport dep\n"}, {"/r/y.py", ""}, {"/r/dep.py", ""}});
  // "/r/./y.py" is another spelling of the changed y.py and must be recognised as such, or it
  // would be returned as found.
  EXPECT_EQ(discover({"/r/x.py", "/r/y.py"}, {"/r/./y.py", "/r/dep.py"}, cache),
            (std::vector<std::string>{"/r/dep.py"}));
}

TEST(PythonDiscover, TwoFilesOfOneModuleAreBothFound) {
  // Both x.py files are the module app.x. The search follows the second one as well, which is how
  // far.py is found, whereas build gives the module link to one file only. Nothing imports
  // near.py.
  MapCache cache({{"/r/main.py", "import app.x\n"}, {"/r/src/app/x.py", ""}, {"/r/lib/app/x.py", "import far\n"},
                  {"/r/far.py", ""}, {"/r/near.py", ""}});
  EXPECT_EQ(discover({"/r/main.py"}, {"/r/src/app/x.py", "/r/lib/app/x.py", "/r/far.py", "/r/near.py"}, cache),
            (std::vector<std::string>{"/r/far.py", "/r/lib/app/x.py", "/r/src/app/x.py"}));
}

TEST(PythonDiscover, AFileWithoutTextIsFoundButNotFollowed) {
  tavolin::testing::TempDir dir;
  dir.write("main.py", "import broken\n");
  dir.write("broken.py", "\xff\nimport far\n");  // not UTF-8: no text
  dir.write("far.py", "");
  // The cache is empty, so the texts have to come from the files on disk.
  MapCache none;
  EXPECT_EQ(discover({dir / "main.py"}, {dir / "broken.py", dir / "far.py"}, none, std::string_view(dir.path())),
            (std::vector<std::string>{dir / "broken.py"}));
  EXPECT_EQ(none.lookups, 3u);  // the cache is asked first for every Python file
}

TEST(PythonDiscover, ResultsSortByComponents) {
  // Compared as plain strings, "/r/a.py" would come first, since a dot sorts before a slash. By
  // components, the directory "a" precedes "a.py", which puts both files below it ahead.
  MapCache cache({{"/r/x.py", "import a\nimport a.b\nimport a.c.d\n"}});
  EXPECT_EQ(discover({"/r/x.py"}, {"/r/a.py", "/r/a/c/d.py", "/r/a/b.py"}, cache),
            (std::vector<std::string>{"/r/a/b.py", "/r/a/c/d.py", "/r/a.py"}));
}

}  // namespace
}  // namespace tavolin::edges::semantic::python
