/*
 * Checks how a use of a name is tied to a definition, from the bottom up: import tables read from
 * source text, names followed through imports and re-exports, receivers such as "repo" in
 * "repo.save()", and finally whole fragments bound to each other. The resolving steps answer with
 * a verdict of bound, rejected or unresolved with a reason; where a verdict is optional, its
 * absence means there is no claim to make. The last step folds a fragment's occurrences into one
 * BindingEvidence with line numbers. Files that imports must reach are written to a temporary
 * repository and listed as known before anything is resolved.
 */
#include <gtest/gtest.h>

#include "bindings/import_resolution.hpp"
#include "bindings/receivers.hpp"
#include "bindings/reference.hpp"
#include "git_fixture.hpp"

namespace tavolin::bindings {
namespace {

using testing::TempDir;

// Keeps the disk and known_paths in step. A test that adds a file later has to do both by itself,
// as MethodThroughVariables does.
struct Repo : TempDir {
  explicit Repo(std::initializer_list<std::pair<const std::string, std::string>> files) {
    for (const auto& [path, text] : files) {
      write(path, text);
      context.known_paths.insert(path);
    }
    context.root = path();
  }
  BindingContext context;
};

TEST(ScriptImports, ClausesListsAndPasses) {
  ImportBindings table = script_imports(
      "import React, { useState as useS, type FC } from 'react'\n"
      "import Foo, * as all from 'm'\nimport { a,\n b } from 'x'\nimport 'polyfill'\nimport { 9a } from 'x'\n"
      "export * from './a'\nexport * as util from './u'\nexport { default as X, y } from './m'\n"
      "const { c, d: e } = require('r')\nconst ns = await import('n')\nimport('./dyn').then(mod => mod)\n"
      "import { late } from 'first'\nconst late = require('second')\n");
  // Throws, and so fails the test, if the name is missing or bound to something other than a
  // Member. A Member is one exported name of a module; a Namespace stands for the module as a
  // whole.
  auto member = [&](const std::string& local) { return std::get<Member>(table.names.at(local)); };
  // The key is the local name and the value holds the exported one: "useS" leads to "useState". A
  // default import is stored under the export name "default", and the "type" prefix before FC is
  // dropped.
  EXPECT_EQ(member("React"), (Member{"react", "default"}));
  EXPECT_EQ(member("useS"), (Member{"react", "useState"}));
  EXPECT_EQ(member("FC"), (Member{"react", "FC"}));
  EXPECT_EQ(member("Foo"), (Member{"m", "default"}));
  EXPECT_EQ(std::get<Namespace>(table.names.at("all")).module, "m");
  EXPECT_EQ(member("b"), (Member{"x", "b"}));
  EXPECT_FALSE(table.names.contains("9a"));
  // A plain "export *" binds no local name, so its module goes on a separate list; "export * as
  // util" does bind one.
  EXPECT_EQ(table.wildcard_modules, std::vector<std::string>{"./a"});
  EXPECT_EQ(std::get<Namespace>(table.names.at("util")).module, "./u");
  EXPECT_EQ(member("X"), (Member{"./m", "default"}));
  EXPECT_EQ(member("e"), (Member{"r", "d"}));
  EXPECT_EQ(std::get<Namespace>(table.names.at("ns")).module, "n");
  // The parameter of the then() callback receives the loaded module, so it is bound like a
  // namespace import.
  EXPECT_EQ(std::get<Namespace>(table.names.at("mod")).module, "./dyn");
  // Two statements bind "late". A name has one entry, and here the require form replaces the
  // import.
  EXPECT_EQ(std::get<Namespace>(table.names.at("late")).module, "second");
}

TEST(ScriptImports, Recognisers) {
  EXPECT_TRUE(is_import_line("   import x"));
  EXPECT_TRUE(is_import_line("export { a } from './b'"));
  // An export counts only when it takes names from another module. "importer" below shows that the
  // keyword must end at a word boundary.
  EXPECT_FALSE(is_import_line("export const a = 1"));
  EXPECT_FALSE(is_import_line("from"));
  EXPECT_FALSE(is_import_line("importer = 1"));
  // Bytes above ASCII are accepted as letters. The last literal is split because "b" and "e" are
  // hex digits and would otherwise extend the \xBC escape.
  for (const char* ok : {"$el", "_x", "\xC3\xBC" "ber"}) EXPECT_TRUE(is_js_identifier(ok)) << ok;
  for (const char* bad : {"", "1x", "a-b"}) EXPECT_FALSE(is_js_identifier(bad)) << bad;
}

TEST(ImportResolution, ReexportsDefaultsAndCache) {
  std::string chain_end = "export function foo() {}\nexport default class Foo {}\n";
  Repo repo({{"t.ts", chain_end}, {"f.ts", "import { foo } from './a'\nimport Foo from './t'\n"},
             {"a.ts", "export { foo } from './t'\n"}, {"far.ts", "import { foo } from './h1'\n"},
             {"h1.ts", "export { foo } from './h2'\n"}, {"h2.ts", "export { foo } from './h3'\n"},
             {"h3.ts", "export { foo } from './h4'\n"}, {"h4.ts", "export { foo } from './t'\n"}});
  EXPECT_EQ(resolve_name_in_file(repo.context, "f.ts", "foo", "t.ts", "foo"), BindingVerdict::bound());
  // One re-export, through a.ts, is followed above. From far.ts the way to t.ts leads through the
  // four re-exports h1 to h4, which is further than the resolver goes, and the outcome is
  // Rejected, not Unresolved.
  EXPECT_EQ(resolve_name_in_file(repo.context, "far.ts", "foo", "t.ts", "foo"), BindingVerdict::rejected());
  // A default import is matched by the name that t.ts gives its default export. That name must
  // agree in full, so "Fo" fails below.
  EXPECT_EQ(resolve_name_in_file(repo.context, "f.ts", "Foo", "t.ts", "Foo"), BindingVerdict::bound());
  // A file sees its own definitions without an import.
  EXPECT_EQ(resolve_name_in_file(repo.context, "t.ts", "foo", "t.ts", "foo"), BindingVerdict::bound());
  EXPECT_TRUE(default_export_matches(repo.context, "t.ts", "Foo"));
  EXPECT_FALSE(default_export_matches(repo.context, "t.ts", "Fo"));
  EXPECT_EQ(import_bindings(repo.context, "f.ts"), import_bindings(repo.context, "f.ts"));
  EXPECT_TRUE(import_bindings(repo.context, "missing.go")->names.empty());
}

TEST(ImportResolution, PythonModulesWildcardsAndStatuses) {
  Repo repo({{"pkg/__init__.py", ""}, {"pkg/util.py", "def util(): pass\n"}, {"a/t.py", "def f(): pass\n"},
             {"b/t.py", ""},
             {"app.py", "from .pkg import util\nfrom nowhere_rel import *\nimport pkg.util as m\nfrom .gone import g\n"},
             {"w.py", "from t import *\nfrom .gone import *\n"}});
  // "from .pkg import util" yields the submodule pkg/util.py, not the function of the same name
  // inside it, so the function is rejected. "import pkg.util as m" leads to that same file, so a
  // member reached through "m" binds in the last case.
  EXPECT_EQ(resolve_name_in_file(repo.context, "app.py", "util", "pkg/util.py", "util"), BindingVerdict::rejected());
  EXPECT_EQ(resolve_name_in_file(repo.context, "app.py", "g", "t.py", "g"), BindingVerdict::unresolved(IMPORT_UNRESOLVED));
  // "t" fits a/t.py and b/t.py, and w.py is nearer to neither. The ambiguity is the reason
  // reported, although the second wildcard can't be resolved either.
  EXPECT_EQ(resolve_name_in_file(repo.context, "w.py", "f", "a/t.py", "f"), BindingVerdict::unresolved(AMBIGUOUS_MODULE));
  EXPECT_EQ(resolve_module_member(repo.context, "app.py", "m", "pkg/util.py"), BindingVerdict::bound());
}

TEST(Evidence, RecordingKeepsTheStrongest) {
  BindingEvidence evidence;
  // A stronger verdict replaces the weaker one together with its lines: 7 is dropped and only 9
  // remains.
  merge_verdict(evidence, BindingVerdict::unresolved(IMPORT_UNRESOLVED), true, 7);
  merge_verdict(evidence, BindingVerdict::bound(), true, 9);
  EXPECT_EQ(evidence.verdict, Verdict::Bound);
  EXPECT_EQ(evidence.lines, std::vector<uint32_t>{9});
}

TEST(Receivers, ReceiverTextAndAs) {
  auto receiver = [](std::string_view line, std::string_view name) { return receiver_before(line, line.rfind(name)); };
  EXPECT_EQ(receiver("a.b.c", "c"), "a.b");
  EXPECT_EQ(receiver("a?.c", "c"), "a");
  // Spread dots are no member access, so there is no receiver at all. The empty string two cases
  // below differs from that: a receiver exists, but its call has arguments and it isn't given as
  // text, while the empty call in "a.b()" is kept.
  EXPECT_EQ(receiver("...c", "c"), std::nullopt);
  EXPECT_EQ(receiver("a.b().c", "c"), "a.b()");
  EXPECT_EQ(receiver("f(x).c", "c"), "");
  EXPECT_EQ(receiver("c", "c"), std::nullopt);
  // The offset points at the name after "as", here the "f" at index 16. In "alias f" the same two
  // letters only end a longer word.
  EXPECT_TRUE(preceded_by_as("with open(p) as f", 16));
  EXPECT_FALSE(preceded_by_as("alias f", 6));
  EXPECT_TRUE(preceded_by_as("as f", 3));
}

TEST(Receivers, FunctionParameters) {
  using Set = std::unordered_set<std::string>;
  EXPECT_EQ(function_parameters("const f = (a, b) => a + b"), (Set{"a", "b"}));
  // Parentheses alone don't make a parameter list; without an arrow or a "def" nothing is
  // collected.
  EXPECT_EQ(function_parameters("const x = (1 + 2)"), Set{});
  EXPECT_EQ(function_parameters("def g(self, *args, **kwargs):\n  pass"), (Set{"self", "args", "kwargs"}));
  // Stars, annotations and defaults are cut away, and the header may run over several lines.
  EXPECT_EQ(function_parameters("def f(self, x: int = 3,\n *args, **kw):"), (Set{"self", "x", "args", "kw"}));
  // A qualified base keeps its last part, type arguments are dropped, and the keyword argument
  // "metaclass" is no base.
  EXPECT_EQ(base_type_names("class Sub(mod.Base, Mixin[T], metaclass=M):"), (std::vector<std::string>{"Base", "Mixin"}));
}

// An empty verdict expects no answer at all, which is not the same as an answer of Unresolved.
struct ReceiverCase {
  std::string site;
  std::string line;
  std::optional<BindingVerdict> verdict;
};

TEST(Receivers, MethodThroughVariables) {
  Repo repo({{"t.py", "class Repo:\n    def save(self): pass\n"}});
  ReferenceTarget target{"t.py", "save", "Repo"};
  // A variable's type is accepted from a constructor call or a parameter annotation. The local
  // "repo: Repo = make()" stays unresolved, as does a parameter typed Any. The last two cases give
  // no answer: "self.save" is not a call, and in "resave" the search for "save" lands in the
  // middle of a longer name.
  std::vector<ReceiverCase> cases = {
      {"from t import Repo\ndef run():\n    repo = Repo()\n    repo.save()\n", "    repo.save()", BindingVerdict::bound()},
      {"from t import Repo\ndef run(repo: Repo):\n    repo.save()\n", "    repo.save()", BindingVerdict::bound()},
      {"from t import Repo\ndef run():\n    repo: Repo = make()\n    repo.save()\n", "    repo.save()",
       BindingVerdict::unresolved(RECEIVER_UNRESOLVED)},
      {"from t import Repo\ndef run():\n    Repo().save()\n", "    Repo().save()", BindingVerdict::bound()},
      {"from t import Repo\ndef run(a: Any):\n    a.save()\n", "    a.save()", BindingVerdict::unresolved(RECEIVER_UNRESOLVED)},
      {"def run():\n    self.save\n", "    self.save", std::nullopt},
      {"def run():\n    x.resave()\n", "    x.resave()", std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A path of its own for each case keeps what the shared context remembers about one importer
    // from answering for the next.
    std::string path = "s" + std::to_string(i) + ".py";
    repo.write(path, cases[i].site);
    repo.context.known_paths.insert(path);
    ReferenceSite site{path, cases[i].site, std::nullopt, std::nullopt, 1};
    const std::string& line = cases[i].line;
    auto answer = resolve_receiver_call(repo.context, site, target, line, line.rfind("save"), "save", {});
    // Presence is asserted first, so the expected verdict is dereferenced below only when it
    // exists.
    ASSERT_EQ(answer.has_value(), cases[i].verdict.has_value()) << i;
    if (answer) {
      EXPECT_EQ(answer->verdict, *cases[i].verdict) << i;
    }
  }
}

TEST(Receivers, SelfThroughTheEnclosingClass) {
  Repo repo({{"t.py", "class Repo:\n    def save(self): pass\n"}, {"s.py", "from t import Repo\n"},
             {"b.py", "from elsewhere import Base\n"}});
  ReferenceTarget target{"t.py", "save", "Repo"};
  std::string line = "        self.save()";
  size_t at = line.rfind("save");
  auto judged = [&](ReferenceSite site) { return resolve_receiver_call(repo.context, site, target, line, at, "save", {}); };
  // "self" stands for the enclosing class: Repo itself in t.py, and in s.py the subclass Sub,
  // whose base Repo is imported from t.py. With a base from an unknown module there is no answer,
  // and with no enclosing class the receiver is unresolved.
  EXPECT_EQ(judged({"t.py", line, "Repo", "class Repo:", 2})->verdict, BindingVerdict::bound());
  EXPECT_EQ(judged({"s.py", line, "Sub", "class Sub(Repo):", 2})->verdict, BindingVerdict::bound());
  EXPECT_FALSE(judged({"b.py", line, "Sub", "class Sub(Base):", 2}).has_value());
  EXPECT_EQ(judged({"b.py", line, std::nullopt, std::nullopt, 2})->verdict, BindingVerdict::unresolved(RECEIVER_UNRESOLVED));
}

TEST(ImportResolution, UnreadableAndForeignFilesGetEmptyTables) {
  Repo repo({{"bad.py", "from m import \xff\xfe x\n"}, {"ok.py", "from m import x\n"}});
  // The invalid UTF-8 bytes cost bad.py its whole table. That file and the missing one still yield
  // a table that can be dereferenced, just an empty one.
  EXPECT_TRUE(import_bindings(repo.context, "bad.py")->names.empty());
  EXPECT_TRUE(import_bindings(repo.context, "gone.ts")->names.empty());
  EXPECT_EQ(import_bindings(repo.context, "ok.py")->names.size(), 1u);
  EXPECT_TRUE(default_export_matches(repo.context, "ok.py", "x") == false);
}

// Builds a fragment from text given here, not read from disk, so its line range and content may
// differ from the file at that path. Both line numbers are inclusive and count from 1.
types::Fragment fragment(const std::string& path, uint32_t start, uint32_t end, std::string text,
                         types::FragmentKind kind = types::FragmentKind::Function,
                         std::optional<std::string> symbol = std::nullopt) {
  types::Fragment f;
  f.id = types::fragment_id(std::make_shared<const std::string>(path), start, end);
  f.content = std::make_shared<const std::string>(std::move(text));
  f.kind = kind;
  f.symbol = std::move(symbol);
  return f;
}

// Holds a reference to the repository, which must outlive it. The fragment table stores the
// addresses of the tests' local fragments, so these must stay alive for every bind that uses them.
struct BindFixture {
  // The resolvers use the parameter, not repo_: members are initialised in order of declaration,
  // and repo_ comes last.
  explicit BindFixture(Repo& repo) : kotlin(repo.path(), nullptr), go(repo.path(), nullptr), repo_(repo) {}
  BindingEvidence bind(const types::Fragment& site, const types::Fragment& definition, const std::string& name) {
    // Made anew for each call, so a change to the fragment table between two binds takes effect.
    BindContext context{kotlin, go, repo_.path(), fragments, repo_.context};
    return bind_reference(context, site, definition, name);
  }
  kotlin_bindings::KotlinResolver kotlin;
  go_bindings::GoResolver go;
  std::unordered_map<std::string, FileFragments> fragments;
  Repo& repo_;
};

TEST(ReferenceBinding, GenericBranchFoldsOccurrences) {
  Repo repo({{"t.js", "export function foo() {}\n"},
             {"s.js", "import { foo } from './t'\nimport * as ns from './missing'\n"}});
  BindFixture fixture(repo);
  types::Fragment definition = fragment("t.js", 1, 1, "export function foo() {}", types::FragmentKind::Function, "foo");
  types::Fragment site = fragment("s.js", 9, 12, "\nns.foo(1)\n\nfoo(2)\n");
  fixture.fragments["t.js"] = {&definition};
  BindingEvidence evidence = fixture.bind(site, definition, "foo");
  EXPECT_EQ(evidence.verdict, Verdict::Bound);
  EXPECT_EQ(evidence.lines, std::vector<uint32_t>{12});
  EXPECT_FALSE(evidence.reference_only);
}

TEST(ReferenceBinding, LocalDefinitionsAndBranches) {
  Repo repo({{"t.py", "def outer():\n    def inner():\n        pass\n"}, {"s.py", "inner()\n"}});
  BindFixture fixture(repo);
  types::Fragment outer = fragment("t.py", 1, 3, "def outer():\n    def inner():\n        pass\n",
                                   types::FragmentKind::Function, "outer");
  types::Fragment inner = fragment("t.py", 2, 3, "    def inner():\n        pass\n", types::FragmentKind::Function, "inner");
  fixture.fragments["t.py"] = {&outer, &inner};
  EXPECT_FALSE(fixture.bind(fragment("s.py", 1, 1, "inner()\n"), inner, "inner").verdict.has_value());
  // ".kt" has no extension, so the pair takes the text search, which binds a name in its own file.
  types::Fragment hidden = fragment(".kt", 1, 1, "fun f() {}", types::FragmentKind::Function, "f");
  EXPECT_EQ(fixture.bind(fragment(".kt", 2, 2, "f()"), hidden, "f").verdict, Verdict::Bound);
  // Upper-case Kotlin extensions take the Kotlin resolver, which finds no declaration in a file it cannot read.
  types::Fragment main = fragment("Main.KT", 1, 1, "fun f() {}", types::FragmentKind::Function, "f");
  EXPECT_FALSE(fixture.bind(fragment("Main.KT", 2, 2, "f()"), main, "f").verdict.has_value());
  types::Fragment build = fragment("build.kts", 1, 1, "fun f() {}", types::FragmentKind::Function, "f");
  EXPECT_FALSE(fixture.bind(fragment("Main.KT", 2, 2, "f()"), build, "f").verdict.has_value());
  // The same pair bound above with the name "f"; an empty name gives no verdict.
  EXPECT_FALSE(fixture.bind(fragment(".kt", 2, 2, "f()"), hidden, "").verdict.has_value());
}

TEST(ReferenceBinding, ObjectLiteralOwners) {
  Repo repo({{"t.js", "export const api = {\n  fetch() {}\n}\n"},
             {"s.js", "import { api } from './t'\n"}, {"u.js", ""}});
  BindFixture fixture(repo);
  types::Fragment holder = fragment("t.js", 1, 3, "export const api = {\n  fetch() {}\n}\n",
                                    types::FragmentKind::Variable, "api");
  types::Fragment method = fragment("t.js", 2, 2, "  fetch() {}", types::FragmentKind::Function, "fetch");
  fixture.fragments["t.js"] = {&holder, &method};
  EXPECT_EQ(fixture.bind(fragment("s.js", 5, 5, "api.fetch()"), method, "fetch").verdict, Verdict::Bound);
  types::Fragment property = fragment("t.js", 2, 2, "  fetch: function () {}", types::FragmentKind::Function, "fetch");
  // Now the enclosing "api" fragment is gone and u.js imports nothing, so nothing ties the
  // receiver to the property, and the use is left unresolved.
  fixture.fragments["t.js"] = {&property};
  BindingEvidence loose = fixture.bind(fragment("u.js", 5, 5, "api.fetch()"), property, "fetch");
  EXPECT_EQ(loose.verdict, Verdict::Unresolved);
  EXPECT_EQ(loose.reason, RECEIVER_UNRESOLVED);
}

TEST(ReferenceBinding, GoBranchSkipsTheOwnBodyAndWeighsValueUses) {
  std::string text = "package main\n\nfunc helper() int { return helper() }\n\nfunc use() {\n\thelper()\n\tf := helper\n\t_ = f\n}\n";
  Repo repo({{"main.go", text}});
  BindFixture fixture(repo);
  types::Fragment definition = fragment("main.go", 3, 3, "func helper() int { return helper() }",
                                        types::FragmentKind::Function, "helper");
  types::Fragment site = fragment("main.go", 5, 9, "func use() {\n\thelper()\n\tf := helper\n\t_ = f\n}");
  BindingEvidence evidence = fixture.bind(site, definition, "helper");
  EXPECT_EQ(evidence.verdict, Verdict::Bound);
  EXPECT_EQ(evidence.lines, (std::vector<uint32_t>{6, 7}));
  EXPECT_FALSE(evidence.reference_only);
  // The recursive call sits in the definition's own body and doesn't count as a use of it.
  EXPECT_FALSE(fixture.bind(definition, definition, "helper").verdict.has_value());
}

}  // namespace
}  // namespace tavolin::bindings
