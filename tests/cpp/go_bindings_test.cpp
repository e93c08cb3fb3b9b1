/*
 * Feeds small Go sources through the Go binding code and checks the answers stage by stage. Source
 * text is parsed into facts (references, declarations, imports); a file's facts and a target then
 * give the package visibility; that visibility, one reference and the target give a call verdict;
 * and verdicts are folded into evidence. The resolver tests read files from a temporary directory.
 * A resolver keeps its answers in caches, so a fresh one is made wherever an answer must not come
 * from an earlier call. The quick checks that skip parsing are compared with answers drawn from
 * the facts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "bindings/base/evidence.hpp"
#include "git_fixture.hpp"
#include "go_bindings/facts.hpp"
#include "go_bindings/import_segments.hpp"
#include "go_bindings/visibility.hpp"
#include "languages/registry.hpp"
#include "parsers/parser_service.hpp"
#include "resource/run_budget.hpp"

namespace tavolin {
namespace {

using bindings::BindingVerdict;
using go_bindings::GoFileFacts;
using go_bindings::GoReference;
using go_bindings::GoReferenceForm;

// The text goes in twice because tree nodes hold byte offsets, not characters, so the collector
// needs the source to read names. Callers pass temporaries and read the facts after both tree and
// text are gone, so the facts must own their strings.
GoFileFacts facts_of(const std::string& text) {
  auto tree = parsers::tree_sitter_strategy::parse_with_deadline("go", languages::GRAMMAR_REGISTRY->find("go"), text);
  EXPECT_TRUE(tree);
  return go_bindings::collect_facts(ts_tree_root_node(tree.get()), text);
}

// Keeps the order of facts.references, which the tests index into. The pointers lead into that
// vector, so the facts must outlive the result and stay unchanged.
std::vector<const GoReference*> named(const GoFileFacts& facts, std::string_view name) {
  std::vector<const GoReference*> out;
  for (const auto& r : facts.references) {
    if (r.name == name) out.push_back(&r);
  }
  return out;
}

// A method or interface member is written as name@receiver, for example Get@Store, so one list of
// strings checks both name and receiver.
std::vector<std::string> declaration_names(const GoFileFacts& facts) {
  std::vector<std::string> out;
  for (const auto& d : facts.declarations) out.push_back(d.name + (d.receiver ? "@" + *d.receiver : ""));
  return out;
}

TEST(GoFacts, SelectorOnLocalCompositeLiteralKnowsItsType) {
  auto facts = facts_of("package p\nfunc f() {\n\tx := &Server{}\n\tx.Start()\n}\n");
  auto start = named(facts, "Start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]->form, GoReferenceForm::Selector);
  EXPECT_EQ(start[0]->operand, "x");
  EXPECT_TRUE(start[0]->operand_is_local);
  EXPECT_EQ(start[0]->receiver_type, "Server");
  // Server is written without a package before it, so there is no receiver package, which is
  // different from an unknown type.
  EXPECT_FALSE(start[0]->receiver_package);
  EXPECT_TRUE(start[0]->is_call);
  EXPECT_EQ(start[0]->line, 4u);
}

// The type pkg.Server is split in two: the type name Server and its qualifier pkg. The qualifier
// is the name as written in the source, not an import path.
TEST(GoFacts, DeclaredQualifiedTypeGivesReceiverPackage) {
  auto facts = facts_of("package p\nfunc f() {\n\tvar s pkg.Server\n\ts.Start()\n}\n");
  auto start = named(facts, "Start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]->receiver_type, "Server");
  EXPECT_EQ(start[0]->receiver_package, "pkg");
  // The qualified type itself is a package-qualified use of Server.
  auto server = named(facts, "Server");
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server[0]->form, GoReferenceForm::Selector);
  EXPECT_EQ(server[0]->operand, "pkg");
  EXPECT_FALSE(server[0]->operand_is_local);
}

// Typing v would mean working out the element type of items, which is not attempted. Marking v as
// local still matters: it keeps v.Close() from being read as a call into a package named v.
TEST(GoFacts, RangeVariableIsLocalWithoutType) {
  auto facts = facts_of("package p\nfunc f(items []T) {\n\tfor _, v := range items { v.Close() }\n}\n");
  auto close = named(facts, "Close");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_TRUE(close[0]->operand_is_local);
  EXPECT_FALSE(close[0]->receiver_type);
}

TEST(GoFacts, PackageSelectorAndBareArgument) {
  auto facts = facts_of("package p\nfunc f(x int) {\n\tfmt.Println(x)\n}\n");
  auto println = named(facts, "Println");
  ASSERT_EQ(println.size(), 1u);
  EXPECT_EQ(println[0]->form, GoReferenceForm::Selector);
  EXPECT_EQ(println[0]->operand, "fmt");
  // Nothing in the function declares fmt, so the operand may be an import name.
  EXPECT_FALSE(println[0]->operand_is_local);
  auto x = named(facts, "x");
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0]->form, GoReferenceForm::Bare);
  // The parameter x hides any package-level x, so this use cannot refer to a declaration outside
  // the function.
  EXPECT_TRUE(x[0]->shadowed);
  EXPECT_FALSE(x[0]->is_call);
}

// A key in a keyed literal may be a struct field, so X and Y are left out while the value y is
// kept. Its count of 1 also shows that the parameter declaration y int is not taken for a use.
TEST(GoFacts, KeyedLiteralKeysAreNoUses) {
  auto facts = facts_of("package p\nfunc f(y int) {\n\t_ = Point{X: 1, Y: y}\n}\n");
  EXPECT_TRUE(named(facts, "X").empty());
  EXPECT_TRUE(named(facts, "Y").empty());
  EXPECT_EQ(named(facts, "y").size(), 1u);
  auto point = named(facts, "Point");
  ASSERT_EQ(point.size(), 1u);
  EXPECT_EQ(point[0]->form, GoReferenceForm::Bare);
  EXPECT_FALSE(point[0]->is_call);
}

// Top-level declarations come out last to first, from B2 back to A. Within one of them the order
// is forward: one before two, and Store before its member Get, which takes the interface name as
// its receiver.
TEST(GoFacts, DeclarationsInReverseSourceOrderWithReceivers) {
  auto facts = facts_of(
      "package p\n"
      "import (\n\tu \"m/pkg/util\"\n\t\"fmt\"\n)\n"
      "type A = B\n"
      "func (s *Server) Start() {}\n"
      "type Store interface { Get(k string) V }\n"
      "var one, two = 1, 2\n"
      "func A2() {}\n"
      "func B2() {}\n");
  EXPECT_EQ(facts.package, "p");
  EXPECT_EQ(declaration_names(facts),
            (std::vector<std::string>{"B2", "A2", "one", "two", "Store", "Get@Store", "Start@Server", "A"}));
  ASSERT_EQ(facts.imports.size(), 2u);
  // Imports follow the same reversed order, so fmt, written second, is at index 0. An import
  // without an alias leaves the field unset.
  EXPECT_EQ(facts.imports[0].path, "fmt");
  EXPECT_FALSE(facts.imports[0].alias);
  EXPECT_EQ(facts.imports[1].path, "m/pkg/util");
  EXPECT_EQ(facts.imports[1].alias, "u");
  // Neither alias name nor the receiver type is a use.
  EXPECT_TRUE(named(facts, "A").empty());
  EXPECT_TRUE(named(facts, "B").empty());
  EXPECT_TRUE(named(facts, "Server").empty());
  const auto& start = facts.declarations[6];
  EXPECT_EQ(start.start_line, 7u);
  EXPECT_EQ(start.end_line, 7u);
}

// Two scope rules meet here. A closure's parameter must not leak into the enclosing function, and
// a local is found by its enclosing scope without regard to whether its declaration comes before
// or after the use.
TEST(GoFacts, ClosureScopeStaysInsideTheClosureAndLateLocalsCount) {
  auto facts = facts_of(
      "package p\n"
      "func f() {\n"
      "\tg := func(v T) { v.Run() }\n"
      "\tv.Run()\n"
      "\tw.Stop()\n"
      "\tvar w Worker\n"
      "\t_ = g\n"
      "}\n");
  auto run = named(facts, "Run");
  ASSERT_EQ(run.size(), 2u);
  EXPECT_TRUE(run[0]->operand_is_local);   // the closure's parameter
  EXPECT_EQ(run[0]->receiver_type, "T");
  EXPECT_FALSE(run[1]->operand_is_local);  // outside the closure v is unknown
  auto stop = named(facts, "Stop");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0]->receiver_type, "Worker");  // declared after the use, still in scope
}

TEST(GoFacts, ReferencesSortedByLineThenByte) {
  auto facts = facts_of("package p\nfunc f() {\n\ta(b, c)\n\td()\n}\n");
  std::vector<std::string> order;
  for (const auto& r : facts.references) order.push_back(r.name);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// With 20000 nested parentheses, a walk that recursed once per level could overflow the call
// stack. Getting back at all is the main check; the package name then shows that facts were still
// collected.
TEST(GoFacts, DeepNestingDoesNotExhaustTheStack) {
  std::string text = "package p\nvar x = ";
  for (int i = 0; i < 20000; ++i) text += "(";
  text += "1";
  for (int i = 0; i < 20000; ++i) text += ")";
  text += "\n";
  auto facts = facts_of(text);
  EXPECT_EQ(facts.package, "p");
}

TEST(GoResolver, FileFactsAreCachedAndFailuresRemembered) {
  testing::TempDir dir;
  dir.write("a.go", "package a\nfunc F() {}\n");
  // The bytes 0xff and 0xfe never occur in valid UTF-8. The file exists but must yield no facts,
  // unlike missing.go, which is not there to read.
  dir.write("bad.go", std::string("package a\n\xff\xfe\n"));
  go_bindings::GoResolver resolver(dir.path(), nullptr);
  auto first = go_bindings::file_facts(resolver, "a.go");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->package, "a");
  // The second call must return the handle already held, not a newly built equal set of facts.
  EXPECT_EQ(go_bindings::file_facts(resolver, "a.go"), first);
  EXPECT_FALSE(go_bindings::file_facts(resolver, "bad.go"));
  EXPECT_FALSE(go_bindings::file_facts(resolver, "missing.go"));
  // Three entries for three paths: the unreadable and the missing file are stored as empty
  // results, so asking again does not repeat the work.
  EXPECT_EQ(resolver.facts_cache.size(), 3u);
}

TEST(GoResolver, PrefetchedFactsAreTheFactsFileFactsMakes) {
  testing::TempDir dir;
  dir.write("a.go", "package a\nfunc F() { G() }\n");
  dir.write("b.go", "package a\ntype T struct{}\nfunc (t T) M() {}\n");
  dir.write("bad.go", std::string("package a\n\xff\xfe\n"));
  const std::vector<std::string> paths = {"a.go", "b.go", "bad.go", "missing.go"};
  // Two resolvers keep the comparison honest: facts made one at a time in the first cannot be
  // picked up by the second.
  go_bindings::GoResolver serial(dir.path(), nullptr);
  go_bindings::GoResolver ahead(dir.path(), nullptr);
  go_bindings::prefetch_facts(ahead, paths);
  // Checked before file_facts is called on this resolver, since that call would fill in an entry
  // the prefetch had left out. The count includes the two paths that fail.
  ASSERT_EQ(ahead.facts_cache.size(), paths.size());
  for (const std::string& path : paths) {
    go_bindings::SharedGoFacts expected = go_bindings::file_facts(serial, path);
    go_bindings::SharedGoFacts made = go_bindings::file_facts(ahead, path);
    // Both sides must agree on failure before either handle is followed; the test stops here if
    // one is empty and the other is not.
    ASSERT_EQ(static_cast<bool>(made), static_cast<bool>(expected)) << path;
    if (!expected) continue;
    EXPECT_EQ(declaration_names(*made), declaration_names(*expected)) << path;
    EXPECT_EQ(made->references.size(), expected->references.size()) << path;
  }

  auto budget = resource::RunBudget::unbounded();
  // The flag is raised before the prefetch starts. A stopped prefetch must leave the cache empty:
  // storing the unvisited paths as failures would make later calls take good files for ones
  // without facts.
  budget->cancel_flag()->store(true);
  resource::BudgetScope scope(budget);
  go_bindings::GoResolver stopped(dir.path(), nullptr);
  go_bindings::prefetch_facts(stopped, paths);
  EXPECT_TRUE(stopped.facts_cache.empty());
}

// A directory's import path is the module name of the nearest go.mod above it plus the rest of the
// path. So tools/gen is m2/gen through tools/go.mod, and the outer m1/tools/gen no longer matches.
TEST(GoVisibility, ImportPathsThroughGoMod) {
  testing::TempDir dir;
  dir.write("go.mod", "module m1\n\ngo 1.22\n");
  // The module name may be quoted and have comments around it; neither may end up in the name.
  dir.write("tools/go.mod", "// tools\nmodule \"m2\" // nested\n");
  go_bindings::GoResolver resolver(dir.path(), nullptr);
  EXPECT_TRUE(go_bindings::import_path_matches_dir(resolver, "m1/pkg/util", "pkg/util"));
  EXPECT_FALSE(go_bindings::import_path_matches_dir(resolver, "m1/pkg", "pkg/util"));
  EXPECT_TRUE(go_bindings::import_path_matches_dir(resolver, "m2/gen", "tools/gen"));
  EXPECT_FALSE(go_bindings::import_path_matches_dir(resolver, "m1/tools/gen", "tools/gen"));
  // The empty directory is the root, whose import path is the module name with nothing added.
  EXPECT_TRUE(go_bindings::import_path_matches_dir(resolver, "m1", ""));
  EXPECT_EQ(resolver.module_cache.at("tools/gen"), "m2/gen");
}

// With no module name to build on, the directory is compared with the end of the import path,
// whole segments at a time. That is why xpkg/util fails although its characters end in pkg/util.
TEST(GoVisibility, WithoutGoModTheImportPathEndsWithTheDirectory) {
  testing::TempDir dir;
  go_bindings::GoResolver resolver(dir.path(), nullptr);
  EXPECT_TRUE(go_bindings::import_path_matches_dir(resolver, "vendor1/x/pkg/util", "pkg/util"));
  EXPECT_TRUE(go_bindings::import_path_matches_dir(resolver, "pkg/util", "pkg/util"));
  EXPECT_FALSE(go_bindings::import_path_matches_dir(resolver, "xpkg/util", "pkg/util"));
  // Every string ends with the empty string, so the root needs its own rule: it matches nothing.
  EXPECT_FALSE(go_bindings::import_path_matches_dir(resolver, "anything", ""));
  // The lookup throws if the key is absent, so this also shows that the lack of a module is
  // remembered for the directory.
  EXPECT_FALSE(resolver.module_cache.at("pkg/util"));
}

// The quick "no" never contradicts the facts: whenever an import of the file
// designates the directory, the segments let it through; a file that cannot
// import it is answered without its facts.
TEST(GoImportSegments, ANoOnlyWhereNoImportDesignatesTheDirectory) {
  testing::TempDir dir;
  dir.write("go.mod", "module example.com/m\n");
  struct Case {
    const char* text;
    bool imports;  // of pkg/util
  };
  // The first three spellings must be let through: plain, raw string with alias, and dot import
  // with stray quotes and a backtick nearby. The rest are near misses: a longer last segment, the
  // path in a comment, and the path pieced together in an ordinary expression.
  const Case cases[] = {
      {"package a\nimport \"example.com/m/pkg/util\"\n", true},
      {"package a\nimport (\n\t\"fmt\"\n\tu `example.com/m/pkg/util`\n)\n", true},
      {"package a\nimport (\n\t. \"example.com/m/pkg/util\" // \"x\"\n)\nvar s = \"`\"\n", true},
      {"package a\nimport \"example.com/m/pkg/utilx\"\n", false},
      {"package a\n// see example.com/m/pkg/util\nimport \"fmt\"\n", false},
      {"package a\nvar s = \"example.com/m/pkg\" + \"/util\"\n", false},
  };
  for (const Case& c : cases) {
    // Each round overwrites the same file, so both resolvers are made anew below; a kept one could
    // answer from the previous text.
    dir.write("a_test.go", c.text);
    go_bindings::GoResolver facts_side(dir.path(), nullptr);
    go_bindings::SharedGoFacts facts = go_bindings::file_facts(facts_side, "a_test.go");
    ASSERT_TRUE(facts) << c.text;
    bool designates = std::any_of(facts->imports.begin(), facts->imports.end(), [&](const go_bindings::GoImport& i) {
      return go_bindings::import_path_matches_dir(facts_side, i.path, "pkg/util");
    });
    EXPECT_EQ(designates, c.imports) << c.text;
    go_bindings::GoResolver ahead(dir.path(), nullptr);
    go_bindings::prefetch_segments(ahead, {"a_test.go"});
    EXPECT_EQ(go_bindings::may_import_dir(ahead, "a_test.go", "pkg/util"), c.imports) << c.text;
    // Shows that the quick answer came without building the file's facts.
    EXPECT_TRUE(ahead.facts_cache.empty()) << c.text;
  }
  // Without a go.mod above the directory the segments cannot tell.
  testing::TempDir bare;
  bare.write("a.go", "package a\n");
  go_bindings::GoResolver resolver(bare.path(), nullptr);
  // Not being able to tell counts as yes, even for this file without imports. A needless yes costs
  // a look at the facts, while a wrong no would lose a real use.
  EXPECT_TRUE(go_bindings::may_import_dir(resolver, "a.go", "pkg/util"));
}

// Leaving out the receiver makes the target a function; giving one makes it a method of that type.
go_bindings::GoTarget target(std::string path, std::string package, std::string name,
                             std::optional<std::string> receiver = std::nullopt) {
  go_bindings::GoTarget t;
  t.path = std::move(path);
  t.package = std::move(package);
  t.name = std::move(name);
  t.receiver = std::move(receiver);
  return t;
}

// The quick "no" on a site file agrees with package_visibility over its
// facts: every file that sees the target's package is let through, and the
// files of another directory that cannot import it are answered without a
// parse, their facts neither made ahead nor asked for.
TEST(GoVisibility, MaySeePackageIsNeverNoWhereTheFactsSeeIt) {
  testing::TempDir dir;
  dir.write("go.mod", "module example.com/m\n");
  struct Case {
    const char* path;
    const char* text;
    const char* name;  // of the target, declared in pkg/util
    bool seen;
  };
  // Seeing takes more than an import. web/e.go imports the package but cannot name the unexported
  // load, while pkg/util/f.go can without any import. The test file g_test.go lies in the same
  // directory but in package util_test, so it sees Load through its import.
  const Case cases[] = {
      {"web/a.go", "package web\nimport \"example.com/m/pkg/util\"\n", "Load", true},
      {"web/b.go", "package web\nimport u \"example.com/m/pkg/util\"\n", "Load", true},
      {"web/c.go", "package web\nimport \"example.com/m/pkg/utilx\"\n", "Load", false},
      {"web/d.go", "package web\n// example.com/m/pkg/util\n", "Load", false},
      {"web/e.go", "package web\nimport \"example.com/m/pkg/util\"\n", "load", false},
      {"pkg/util/f.go", "package util\n", "load", true},
      {"pkg/util/g_test.go", "package util_test\nimport \"example.com/m/pkg/util\"\n", "Load", true},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    dir.write(c.path, c.text);
    paths.push_back(c.path);
  }
  for (const Case& c : cases) {
    go_bindings::GoResolver resolver(dir.path(), nullptr);
    const go_bindings::GoTarget util = target("pkg/util/a.go", "util", c.name);
    go_bindings::SharedGoFacts facts = go_bindings::file_facts(resolver, c.path);
    ASSERT_TRUE(facts) << c.path;
    EXPECT_EQ(go_bindings::package_visibility(resolver, c.path, *facts, util).has_value(), c.seen) << c.path;
    go_bindings::GoResolver quick(dir.path(), nullptr);
    const bool same_directory = std::string_view(c.path).starts_with("pkg/util/");
    // A file in the target's directory is expected to get a yes without an import, as f.go has
    // none.
    EXPECT_EQ(go_bindings::may_see_package(quick, c.path, util), c.seen || same_directory) << c.path;
    EXPECT_TRUE(quick.facts_cache.empty()) << c.path;
  }
  go_bindings::GoResolver ahead(dir.path(), nullptr);
  const go_bindings::GoTarget load = target("pkg/util/a.go", "util", "Load");
  // The result runs parallel to paths: entry i answers for paths[i], and nonzero means yes.
  const std::vector<char> seeing = go_bindings::prefetch_seeing_facts(ahead, paths, load);
  for (size_t i = 0; i < paths.size(); ++i) {
    go_bindings::GoResolver quick(dir.path(), nullptr);
    // The expected value is worked out again here because the target is now Load for every file.
    // web/e.go, not seen above with load, gets a yes this time.
    const bool may = go_bindings::may_see_package(quick, paths[i], load);
    EXPECT_EQ(seeing[i] != 0, may) << paths[i];
    // Facts are made for the files with a yes and no others, so web/c.go and web/d.go must be
    // absent from the cache.
    EXPECT_EQ(ahead.facts_cache.contains(paths[i]), may) << paths[i];
  }
  // The same answers without a parse, for a caller that makes the facts later in one walk.
  go_bindings::GoResolver unparsed(dir.path(), nullptr);
  EXPECT_EQ(go_bindings::seeing_package(unparsed, paths, load), seeing);
  EXPECT_TRUE(unparsed.facts_cache.empty());
}

TEST(GoVisibility, PackageVisibilityByImportAliasAndExport) {
  testing::TempDir dir;
  // The directory has no go.mod, so imports match by their ending, and all four paths below end in
  // pkg/util.
  go_bindings::GoResolver resolver(dir.path(), nullptr);
  auto site = facts_of(
      "package web\nimport (\n\t\"m/pkg/util\"\n\tu2 \"x/pkg/util\"\n\t_ \"y/pkg/util\"\n\t. \"z/pkg/util\"\n)\n");
  auto exported = go_bindings::package_visibility(resolver, "web/h.go", site, target("pkg/util/a.go", "util", "Load"));
  ASSERT_TRUE(exported);
  // In the order of the facts' imports, which the walk lists last to first.
  EXPECT_EQ(exported->local_names, (std::vector<std::string>{"u2", "util"}));
  EXPECT_TRUE(exported->dot_import);
  EXPECT_FALSE(exported->same_package);
  // An unexported name from another package cannot be named at all.
  EXPECT_FALSE(go_bindings::package_visibility(resolver, "web/h.go", site, target("pkg/util/a.go", "util", "load")));
  // Nor an exported one from a package that is not imported.
  auto other = facts_of("package web\n");
  EXPECT_FALSE(go_bindings::package_visibility(resolver, "web/h.go", other, target("pkg/util/a.go", "util", "Load")));
  // Same directory and package: unexported names are visible.
  auto sibling = facts_of("package util\n");
  auto same = go_bindings::package_visibility(resolver, "pkg/util/b.go", sibling, target("pkg/util/a.go", "util", "load"));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->same_package);
  // A Unicode upper-case initial is exported.
  EXPECT_TRUE(go_bindings::package_visibility(resolver, "web/h.go", site, target("pkg/util/a.go", "util", "Ärger")));
}

TEST(GoVisibility, CallVerdicts) {
  struct Case {
    const char* what;
    std::string site;
    std::optional<std::string> receiver;
    std::string name;
    bool same_package;
    std::vector<std::string> local_names;
    BindingVerdict expected;
  };
  const auto bound = BindingVerdict::bound();
  const auto rejected = BindingVerdict::rejected();
  const auto unresolved = BindingVerdict::unresolved("receiver_unresolved");
  // A verdict is rejected when the form of the call rules the target out, and unresolved when a
  // type is missing. So g().Start() stays open, as g may return a Server, but g().F() is rejected,
  // since a plain function is not reached through a value. In x.F() the local x hides the import
  // name x.
  const std::vector<Case> cases = {
      {"method on a local of the target's type", "func f() { s := Server{}; s.Start() }", "Server", "Start", true, {}, bound},
      {"method on an untyped local", "func f(s any) { s.Start() }", "Server", "Start", true, {}, unresolved},
      {"package-qualified name, not a method", "func f() { util.Start() }", "Server", "Start", true, {"util"}, rejected},
      {"typed local in another package", "func f() { var s util.Server; s.Start() }", "Server", "Start", false, {"util"}, bound},
      {"typed local, package not imported", "func f() { var s other.Server; s.Start() }", "Server", "Start", false, {"util"}, unresolved},
      {"method named bare", "func f() { Start() }", "Server", "Start", true, {}, rejected},
      {"method after an expression", "func f() { g().Start() }", "Server", "Start", true, {}, unresolved},
      {"function on a local variable", "func f() { x := 1; x.F() }", std::nullopt, "F", true, {"x"}, rejected},
      {"function shadowed by a local", "func f(F int) { F() }", std::nullopt, "F", true, {}, rejected},
      {"function bare in its package", "func f() { F() }", std::nullopt, "F", true, {}, bound},
      {"function bare from another package", "func f() { F() }", std::nullopt, "F", false, {}, rejected},
      {"function through its import name", "func f() { util.F() }", std::nullopt, "F", false, {"util"}, bound},
      {"function after an expression", "func f() { g().F() }", std::nullopt, "F", true, {}, rejected},
  };
  for (const Case& c : cases) {
    auto facts = facts_of("package util\n" + c.site + "\n");
    auto refs = named(facts, c.name);
    ASSERT_FALSE(refs.empty()) << c.what;
    // Built by hand so that the verdict rules are tested apart from package_visibility. The fields
    // are the import names, same package, and dot import.
    go_bindings::PackageVisibility visibility{c.local_names, c.same_package, false};
    auto t = target("pkg/util/a.go", "util", c.name, c.receiver);
    // The last reference in source order is taken.
    EXPECT_EQ(go_bindings::call_verdict(visibility, *refs.back(), t), c.expected) << c.what;
  }
  // With a dot import, an unqualified call of an exported function binds.
  auto facts = facts_of("package web\nfunc f() { F() }\n");
  go_bindings::PackageVisibility dot{{}, false, true};
  // Apart from the dot import flag this matches the row "function bare from another package",
  // which is rejected.
  EXPECT_EQ(go_bindings::call_verdict(dot, *named(facts, "F").front(), target("pkg/util/a.go", "util", "F")), bound);
}

TEST(BindingEvidence, FoldKeepsTheStrongestVerdict) {
  using bindings::BindingEvidence;
  using bindings::Verdict;
  BindingEvidence empty;
  EXPECT_FALSE(empty.verdict);
  EXPECT_TRUE(empty.lines.empty());
  // The flag starts out true, and one merge with a false third argument can clear it.
  EXPECT_TRUE(empty.reference_only);

  BindingEvidence a;
  bindings::merge_verdict(a, BindingVerdict::rejected(), true, 4);
  bindings::merge_verdict(a, BindingVerdict::unresolved("import_unresolved"), true, 9);
  bindings::merge_verdict(a, BindingVerdict::bound(), false, 12);
  bindings::merge_verdict(a, BindingVerdict::unresolved("dispatch"), false, 13);
  EXPECT_EQ(a.verdict, Verdict::Bound);
  EXPECT_EQ(a.lines, std::vector<uint32_t>{12});
  EXPECT_FALSE(a.reference_only);

  BindingEvidence b;
  // Verdicts of equal strength add up their lines, but the first reason stays: dispatch is kept
  // over overloaded.
  bindings::merge_verdict(b, BindingVerdict::unresolved("dispatch"), true, 3);
  bindings::merge_verdict(b, BindingVerdict::unresolved("overloaded"), true, 7);
  EXPECT_EQ(b.verdict, Verdict::Unresolved);
  EXPECT_EQ(b.reason, "dispatch");
  EXPECT_EQ(b.lines, (std::vector<uint32_t>{3, 7}));
  EXPECT_TRUE(b.reference_only);

  BindingEvidence c;
  // The same line merged twice is listed once, yet the second merge still clears the flag.
  bindings::merge_verdict(c, BindingVerdict::bound(), true, 5);
  bindings::merge_verdict(c, BindingVerdict::bound(), false, 5);
  EXPECT_EQ(c.lines, std::vector<uint32_t>{5});
  EXPECT_FALSE(c.reference_only);
}

}  // namespace
}  // namespace tavolin
