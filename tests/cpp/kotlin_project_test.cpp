/*
 * Checks how a resolver turns small Kotlin repositories into file facts, module roots, dependency
 * verdicts and type references. A typical test commits a handful of sources, takes a resolver over
 * that repository and passes it to free functions, which keep their answers inside the resolver.
 * Because those answers outlive later edits, the order of writes, commits and lookups is part of
 * what is tested, and several tests inspect the resolver's maps directly. A resolver built with a
 * null reader works on the working tree, while one built with a source reader sees the revision
 * that reader was given. Resolvers can also be handed one shared store of reads, and then what the
 * first has read answers for the next.
 */
#include <gtest/gtest.h>

#include "kotlin_bindings/declarations.hpp"
#include "kotlin_bindings/gradle.hpp"
#include "kotlin_bindings/resolver.hpp"
#include "kotlin_test_support.hpp"

namespace tavolin {
namespace {

using bindings::BindingVerdict;
using kotlin_bindings::KotlinTypeRef;
using testing::KotlinRepo;

// The verdict expected when no dependency leads from the first file's module to the second's. It
// is not a denial: the tests below get it for a reversed dependency, for a chain that is too long
// and for a source outside every module.
const BindingVerdict kUnknown = BindingVerdict::unresolved("project_dependency_unknown");

TEST(KotlinResolver, FactsForPathRemembersMissingAndInvalidFiles) {
  // The byte 0xff can never occur in UTF-8 text, so bad.kt exists on disk but yields no facts,
  // which sets it apart from missing.kt, a file that does not exist yet.
  KotlinRepo repo({{"ok.kt", "package a\nclass A\n"}, {"bad.kt", std::string("package a\nval s = \"\xff\"\n")}});
  auto& resolver = repo.resolver();
  auto ok = kotlin_bindings::facts_for_path(resolver, "ok.kt");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->package, "a");
  EXPECT_FALSE(kotlin_bindings::facts_for_path(resolver, "bad.kt"));
  EXPECT_FALSE(kotlin_bindings::facts_for_path(resolver, "missing.kt"));
  // Absent answers are kept: the files are not read again.
  repo.write("bad.kt", "package a\nclass Fixed\n");
  // Both files would now parse if read, so the two empty answers that follow can only come from
  // the resolver's memory.
  repo.write("missing.kt", "package a\nclass Now\n");
  EXPECT_FALSE(kotlin_bindings::facts_for_path(resolver, "bad.kt"));
  EXPECT_FALSE(kotlin_bindings::facts_for_path(resolver, "missing.kt"));
  // One entry for the facts of ok.kt and one for each of the two failures; the repeated lookups
  // add nothing.
  EXPECT_EQ(resolver.facts_by_path.size(), 3u);
}

TEST(KotlinResolver, FactsAtRevisionReadsObjectsAndRemembersMisses) {
  KotlinRepo repo({{"src/A.kt", "package old\nclass A\n"}});
  const std::string first = repo.head();
  repo.write("src/A.kt", "package fresh\nclass A\n");
  repo.commit("second");
  auto& resolver = repo.resolver();
  // By now both the working tree and the latest commit say "package fresh", so getting "old"
  // proves that the content came from the first commit's object.
  auto at_first = kotlin_bindings::facts_at_revision(resolver, first, "src/A.kt");
  ASSERT_TRUE(at_first);
  EXPECT_EQ(at_first->package, "old");
  EXPECT_FALSE(kotlin_bindings::facts_at_revision(resolver, first, "src/Gone.kt"));
  // A revision that starts with a dash could be taken for an option by git. It has to end as an
  // ordinary miss, and it is remembered like one.
  EXPECT_FALSE(kotlin_bindings::facts_at_revision(resolver, "-no-such", "src/A.kt"));
  // The key is the revision together with the path: A.kt at the first commit, Gone.kt at the first
  // commit and A.kt at "-no-such" make three entries, two of them misses.
  EXPECT_EQ(resolver.facts_by_revision.size(), 3u);
  // The resolver was made with a null reader, yet reading objects at a revision leaves it holding
  // a batch reader of its own.
  EXPECT_TRUE(resolver.batch_reader);
  EXPECT_FALSE(kotlin_bindings::facts_at_revision(resolver, first, "src/Gone.kt"));
  EXPECT_EQ(resolver.facts_by_revision.size(), 3u);
}

TEST(KotlinResolver, ResolveNameAtPicksTheInnermostAndNamesIt) {
  std::string text = "package a.b\nclass run {\n";
  for (int line = 3; line <= 4; ++line) text += "\n";
  text += "  fun run() {\n\n    val x = 1\n\n  }\n";  // lines 5 to 9
  for (int line = 10; line <= 39; ++line) text += "\n";
  text += "}\n";  // line 40
  KotlinRepo repo({{"A.kt", text}, {"Top.kt", "fun run() {}\n"}});
  auto& resolver = repo.resolver();
  auto inner = kotlin_bindings::resolve_name_at(resolver, "A.kt", "run", 7);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->declaration.kind, "fun");
  EXPECT_EQ(kotlin_bindings::qualified_name(*inner), "a.b.run.run");
  // The owner is a reference to the enclosing class itself. Its own owner list is empty because
  // that class stands at the top level, which is also why the outer lookup below has no owner at
  // all.
  EXPECT_EQ(kotlin_bindings::owner_of(*inner), (KotlinTypeRef{"A.kt", "run", {}}));
  auto outer = kotlin_bindings::resolve_name_at(resolver, "A.kt", "run", 20);
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->declaration.kind, "class");
  EXPECT_FALSE(kotlin_bindings::owner_of(*outer));
  auto top = kotlin_bindings::resolve_name_at(resolver, "Top.kt", "run", 1);
  ASSERT_TRUE(top);
  // With neither package nor owner the qualified name is the bare name, without a leading dot.
  EXPECT_EQ(kotlin_bindings::qualified_name(*top), "run");
  EXPECT_FALSE(kotlin_bindings::resolve_name_at(resolver, "A.kt", "run", 50));
}

TEST(KotlinGradle, ModuleRootsAndTheirCache) {
  KotlinRepo repo(
      {{"app/build.gradle.kts", ""}, {"app/src/main/kotlin/A.kt", "class A\n"}, {"lib/x/B.kt", "class B\n"}});
  auto& resolver = repo.resolver();
  EXPECT_EQ(kotlin_bindings::module_root(resolver, "app/src/main/kotlin/A.kt"), "app");
  // The walk climbs from the file's directory until it meets a build file and stores the answer
  // for each directory it passed, so neighbouring files need no second walk. It stops at "app", so
  // the repository root is not among the entries.
  EXPECT_EQ(resolver.module_roots.size(), 4u);  // app/src/main/kotlin, app/src/main, app/src, app
  EXPECT_EQ(kotlin_bindings::module_root(resolver, "lib/x/B.kt"), std::nullopt);
  // A failed walk goes on up to the repository root, written as the empty string, and stores "no
  // module" for lib/x, lib and the root alike.
  for (const char* dir : {"lib/x", "lib", ""}) {
    ASSERT_TRUE(resolver.module_roots.count(dir)) << dir;
    EXPECT_EQ(resolver.module_roots.at(dir), std::nullopt) << dir;
  }
  EXPECT_EQ(kotlin_bindings::module_root(resolver, ""), std::nullopt);
  // A later build file is not seen: the walk's answer stands.
  repo.write("lib/build.gradle", "");
  EXPECT_EQ(kotlin_bindings::module_root(resolver, "lib/x/B.kt"), std::nullopt);
}

TEST(KotlinGradle, PathsFromBuildFilesStayInsideTheRepository) {
  // The repository sits one level below the temporary directory, so that real files can lie next
  // to it. Without them, the empty answers below could just mean that nothing was there to find.
  testing::TempDir outer;
  outer.write("repo/settings.gradle.kts", "");
  outer.write("repo/app/build.gradle.kts", "implementation(project(':..:up'))\n");
  outer.write("up/build.gradle.kts", "implementation(project(':core'))\n");
  outer.write("x/build.gradle", "");
  outer.write("x/Secret.kt", "class Secret\n");
  kotlin_bindings::KotlinResolver resolver(outer / "repo", nullptr);
  // Colons become slashes, so ':..:up' turns into "../up". The name is still reported as written;
  // the boundary applies when something is to be read there, which is why the next call finds no
  // dependencies although up/build.gradle.kts names ':core'.
  EXPECT_EQ(kotlin_bindings::module_dependencies(resolver, "app"), std::vector<std::string>{"../up"});
  EXPECT_EQ(kotlin_bindings::module_dependencies(resolver, "../up"), std::vector<std::string>{});
  EXPECT_FALSE(kotlin_bindings::facts_for_path(resolver, "../x/Secret.kt"));
  // The same file by its absolute path: joining an absolute path onto the root would replace the
  // root, so this form needs its own check beside the "../" one.
  EXPECT_FALSE(kotlin_bindings::facts_for_path(resolver, outer / "x/Secret.kt"));
  // x/build.gradle would make "x" a module if the walk were allowed to look outside the root.
  EXPECT_EQ(kotlin_bindings::module_root(resolver, "../x/Secret.kt"), std::nullopt);
}

TEST(KotlinGradle, OnlyARootPomMakesOneModule) {
  KotlinRepo repo({{"pom.xml", "<project/>"}, {"a/A.kt", "class A\n"}, {"b/c/B.kt", "class B\n"}, {"T.kt", ""}});
  auto& resolver = repo.resolver();
  // The empty string is a real answer here, the module at the repository root, and differs from
  // the empty optional that means no module. Code using module_root must test the optional, not
  // the string.
  EXPECT_EQ(kotlin_bindings::module_root(resolver, "a/A.kt"), "");
  EXPECT_EQ(kotlin_bindings::module_root(resolver, "T.kt"), "");
  // Both files belong to the root module, and files of one module are bound without any declared
  // dependency.
  EXPECT_EQ(kotlin_bindings::gradle_project_dependencies(resolver, "a/A.kt", "b/c/B.kt"), BindingVerdict::bound());
}

TEST(KotlinGradle, ProjectDependenciesOneWay) {
  KotlinRepo repo({{"settings.gradle.kts", "include(\":app\", \":core\")\n"},
                   {"app/build.gradle.kts", "dependencies {\n  implementation(project(':core'))\n}\n"},
                   {"core/build.gradle.kts", "plugins { kotlin(\"jvm\") }\n"},
                   {"app/src/App.kt", "class App\n"},
                   {"core/src/Core.kt", "class Core\n"},
                   {"scripts/Tool.kt", "class Tool\n"}});
  auto& resolver = repo.resolver();
  EXPECT_EQ(kotlin_bindings::gradle_project_dependencies(resolver, "app/src/App.kt", "core/src/Core.kt"),
            BindingVerdict::bound());
  // Dependencies have a direction: app names core in its build file, but core names nothing, so
  // core may not be assumed to see app.
  EXPECT_EQ(kotlin_bindings::gradle_project_dependencies(resolver, "core/src/Core.kt", "app/src/App.kt"), kUnknown);
  // Outside every module: unknown towards a module, bound the other way.
  EXPECT_EQ(kotlin_bindings::gradle_project_dependencies(resolver, "scripts/Tool.kt", "core/src/Core.kt"), kUnknown);
  EXPECT_EQ(kotlin_bindings::gradle_project_dependencies(resolver, "core/src/Core.kt", "scripts/Tool.kt"),
            BindingVerdict::bound());
  EXPECT_EQ(kotlin_bindings::module_dependencies(resolver, "app"), std::vector<std::string>{"core"});
}

TEST(KotlinGradle, ChainsEndAfterSixSteps) {
  std::map<std::string, std::string> files = {{"settings.gradle", "rootProject.name = 'chain'\n"}};
  // Builds m0 to m7, each depending on the next, with m7 ending the chain. From m0 to m6 takes six
  // steps and is still bound; m7 is the seventh step and comes out unknown, although the build
  // files do connect it.
  for (int i = 0; i <= 7; ++i) {
    const std::string module = "m" + std::to_string(i);
    files[module + "/build.gradle"] =
        i < 7 ? "dependencies { api(project(\":m" + std::to_string(i + 1) + "\")) }\n" : std::string("\n");
    files[module + "/src/F" + std::to_string(i) + ".kt"] = "class F" + std::to_string(i) + "\n";
  }
  KotlinRepo repo(files);
  auto& resolver = repo.resolver();
  EXPECT_EQ(kotlin_bindings::gradle_project_dependencies(resolver, "m0/src/F0.kt", "m6/src/F6.kt"),
            BindingVerdict::bound());
  EXPECT_EQ(kotlin_bindings::gradle_project_dependencies(resolver, "m0/src/F0.kt", "m7/src/F7.kt"), kUnknown);
}

TEST(KotlinGradle, ProjectCallsAsWritten) {
  struct Case {
    std::string build;
    std::vector<std::string> modules;
  };
  // Each case pairs build file text with the modules read from it, in order. Leading colons go and
  // inner ones become slashes, so ':core:util' gives "core/util" and "::" gives an empty name. A
  // module named twice is listed twice, an opening quote may be closed by the other kind, and a
  // quote left open gives nothing. The spacing around "path =" matters: the two "path = path"
  // cases differ by one space and give different results.
  const std::vector<Case> cases = {
      {"implementation(project(':core:util'))\napi(project(path = ':shared'))\n", {"core/util", "shared"}},
      {"implementation(project(path=':core'))\n", {}},
      {"implementation(project( path = 'core' ))\n", {"core"}},
      {"implementation(project(path =path = \"x\"))\n", {"x"}},
      {"implementation(project(path = path = \"x\"))\n", {}},
      {"implementation(project(':a'))\nimplementation(project(\":a\"))\n", {"a", "a"}},
      {"implementation(project(':open\n", {}},
      {"implementation(project(':mixed\"))\n", {"mixed"}},
      {"implementation(project(::lead::))\nproject(\"::\")\n", {""}},
  };
  for (const Case& c : cases) {
    // A fresh repository per case keeps one case's remembered build file from answering the next.
    // The settings file at the root makes the expected names relative to the root.
    KotlinRepo repo({{"settings.gradle.kts", ""}, {"mod/build.gradle.kts", c.build}});
    EXPECT_EQ(kotlin_bindings::module_dependencies(repo.resolver(), "mod"), c.modules) << c.build;
  }
}

TEST(KotlinGradle, BothBuildFilesCountAndTheNearestSettingsDecides) {
  KotlinRepo repo({{"settings.gradle.kts", ""},
                   {"outer/settings.gradle", ""},
                   {"outer/app/build.gradle.kts", "implementation(project(':kts'))\n"},
                   {"outer/app/build.gradle", "implementation project(':groovy')\n"},
                   {"plain/build.gradle.kts", "implementation(project(':lib'))\n"}});
  auto& resolver = repo.resolver();
  // Project names count from the directory of the nearest settings file above the module. For
  // outer/app that is "outer", so ':kts' becomes "outer/kts", while "plain" falls back to the root
  // and gets just "lib". The Kotlin script's entries come before the Groovy file's, and the Groovy
  // call is matched without outer parentheses.
  EXPECT_EQ(kotlin_bindings::module_dependencies(resolver, "outer/app"),
            (std::vector<std::string>{"outer/kts", "outer/groovy"}));
  EXPECT_EQ(kotlin_bindings::module_dependencies(resolver, "plain"), std::vector<std::string>{"lib"});
}

TEST(KotlinDeclarations, DeclaredNamesOfALine) {
  struct Case {
    std::string line;
    std::vector<std::string> names;
  };
  // Names are taken from the text of a line, not from parsed code, so a comment mentioning a class
  // yields a name too. That is acceptable because a name found here only nominates a file;
  // resolving a type checks the file's facts afterwards. Backticks are dropped, letters outside
  // ASCII are kept, and one line may give several names.
  const std::vector<Case> cases = {
      {"data class Point(val x: Int)", {"Point"}},
      {"companion object Factory", {"Factory"}},
      {"fun interface Action", {"Action"}},
      {"typealias `Map`<K> = Other", {"Map"}},
      {"// the class Gadget is gone", {"Gadget"}},
      {"class Ünïcode : Base", {"Ünïcode"}},
      {"sealed interface A; object B", {"A", "B"}},
      {"class", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kotlin_bindings::declared_names(c.line), c.names) << c.line;
}

TEST(KotlinDeclarations, TheIndexKeepsTheFirst24Files) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 30; ++i) {
    char name[32];
    // The two-digit padding makes path order equal numeric order, so the first 24 files are
    // exactly f00 to f23, the ones in package p.
    std::snprintf(name, sizeof name, "f%02d/Config.kt", i);
    files[name] = std::string(i < 24 ? "package p\n" : "package q\n") + "class Config\nobject Config2\n";
  }
  files["z/Use.kt"] = "package q\nimport p.Config\nclass Use\n";
  files["z/Bare.kt"] = "package q\nclass Bare\n";
  KotlinRepo repo(files);
  auto& resolver = repo.resolver();
  kotlin_bindings::grep_declarations(resolver);
  const auto& index = resolver.declaration_index;
  ASSERT_TRUE(index.count("Config"));
  // The limit holds for each name on its own: Config and Config2 both keep 24 files, and Use is
  // still indexed although its path sorts after all of them.
  ASSERT_EQ(index.at("Config").size(), 24u);
  EXPECT_EQ(index.at("Config").front(), "f00/Config.kt");
  EXPECT_EQ(index.at("Config").back(), "f23/Config.kt");
  EXPECT_EQ(index.at("Config2").size(), 24u);
  // A search leaves an entry under the empty name with no files in it. A failed search leaves that
  // entry alone, as a later test shows, so the index is not empty even when nothing was found.
  ASSERT_TRUE(index.count(""));
  EXPECT_TRUE(index.at("").empty());
  EXPECT_EQ(index.at("Use"), std::vector<std::string>{"z/Use.kt"});
  // The files of package q come after the first 24 and are never candidates.
  auto use = kotlin_bindings::facts_for_path(resolver, "z/Use.kt");
  auto bare = kotlin_bindings::facts_for_path(resolver, "z/Bare.kt");
  ASSERT_TRUE(use && bare);
  EXPECT_EQ(kotlin_bindings::resolve_type_name(resolver, "z/Use.kt", *use, "Config"),
            (KotlinTypeRef{"f00/Config.kt", "Config", {}}));
  // Bare.kt looks for Config in its own package q. Only f24 to f29 declare it there, and the index
  // dropped them, so the name stays unresolved.
  EXPECT_FALSE(kotlin_bindings::resolve_type_name(resolver, "z/Bare.kt", *bare, "Config"));
}

TEST(KotlinDeclarations, TheSearchChecksItsRevisionAndPassesThePatternAsAnOption) {
  testing::TempDir log;
  // Stands in for git: it appends its arguments to a log and fails, which shows both what was
  // asked and how a failing search is handled.
  testing::FakeGit fake("echo \"$@\" >> " + testing::shell_quote(log / "calls") + "\nexit 1");
  KotlinRepo repo({{"A.kt", "class A\n"}});
  {
    testing::PathOverride path(fake.path(), true);
    // "-bad" must be turned away before git is started, whereas HEAD is passed on and fails in the
    // fake. Both end with the same nearly empty index.
    for (const char* revision : {"-bad", "HEAD"}) {
      auto reader = std::make_shared<source::SourceReader>(repo.path(), revision);
      kotlin_bindings::KotlinResolver resolver(repo.path(), reader);
      kotlin_bindings::grep_declarations(resolver);
      EXPECT_EQ(resolver.declaration_index.size(), 1u) << revision;
      EXPECT_TRUE(resolver.declaration_index.count("")) << revision;
    }
  }
  const std::string calls = testing::shell("cat " + testing::shell_quote(log / "calls"));
  EXPECT_EQ(calls.find("-bad"), std::string::npos) << calls;
  // The log is written by echo, which joins the arguments with spaces, so the pattern appears here
  // without quotes. Giving it after -e keeps it from being read as anything but a pattern, and the
  // double dash separates the revision from the path filters.
  const std::string expected =
      "grep -n -z -I -E -e (class|interface|object|typealias)[[:space:]]+[A-Za-z_] HEAD -- *.kt *.kts";
  EXPECT_NE(calls.find(expected), std::string::npos)
      << calls;
}

TEST(KotlinDeclarations, WithAReaderTheAnalysedRevisionIsSearchedAndRead) {
  KotlinRepo repo({{"p/Old.kt", "package p\nclass Old\n"}, {"p/Use.kt", "package p\nclass Use\n"}});
  const std::string first = repo.head();
  // Old.kt is now gone from the working tree and from the latest commit, so it can be found only
  // if the search and the confirming read both use the reader's revision.
  repo.git("rm -q p/Old.kt");
  repo.commit("gone");
  kotlin_bindings::KotlinResolver resolver(repo.path(), std::make_shared<source::SourceReader>(repo.path(), first));
  auto use = kotlin_bindings::facts_for_path(resolver, "p/Use.kt");
  ASSERT_TRUE(use);
  EXPECT_EQ(kotlin_bindings::resolve_type_name(resolver, "p/Use.kt", *use, "Old"),
            (KotlinTypeRef{"p/Old.kt", "Old", {}}));
  EXPECT_EQ(resolver.declaration_index.at("Old"), std::vector<std::string>{"p/Old.kt"});
}

TEST(KotlinDeclarations, ResolversSharingTheirReadsSearchAndReadOnce) {
  KotlinRepo repo({{"p/Old.kt", "package p\nclass Old\n"}, {"p/Use.kt", "package p\nclass Use\n"}});
  auto shared = std::make_shared<kotlin_bindings::KotlinSharedReads>();
  kotlin_bindings::KotlinResolver first(repo.path(), nullptr, shared);
  auto use = kotlin_bindings::facts_for_path(first, "p/Use.kt");
  ASSERT_TRUE(use);
  // This lookup runs the declaration search and reads Old.kt, filling the shared store. It has to
  // come before the files change, or the second resolver would have nothing to take over.
  ASSERT_TRUE(kotlin_bindings::resolve_type_name(first, "p/Use.kt", *use, "Old"));
  // What the first resolver read stands for the second, whatever the disk holds since.
  repo.write("p/Use.kt", "package q\nclass Other\n");
  repo.git("rm -q p/Old.kt");
  kotlin_bindings::KotlinResolver second(repo.path(), nullptr, shared);
  // Compares the pointers, not the contents: the second resolver must receive the very same facts
  // object.
  EXPECT_EQ(kotlin_bindings::facts_for_path(second, "p/Use.kt"), use);
  EXPECT_EQ(kotlin_bindings::resolve_type_name(second, "p/Use.kt", *use, "Old"), (KotlinTypeRef{"p/Old.kt", "Old", {}}));
  EXPECT_EQ(second.declaration_index, first.declaration_index);
}

// Every path's facts as the resolver reading alone and the one that read
// ahead see them.
void expect_same_facts(kotlin_bindings::KotlinResolver& alone, kotlin_bindings::KotlinResolver& ahead,
                       const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    auto one = kotlin_bindings::facts_for_path(alone, path);
    auto read_ahead = kotlin_bindings::facts_for_path(ahead, path);
    // A fatal assertion leaves only this helper, not the test that called it. It guards the member
    // accesses below, which need both pointers set.
    ASSERT_EQ(one == nullptr, read_ahead == nullptr) << path;
    if (!one) continue;
    EXPECT_EQ(one->package, read_ahead->package) << path;
    EXPECT_EQ(one->declarations.size(), read_ahead->declarations.size()) << path;
  }
}

// The batch read ahead and the reads one by one at the analysed revision
// give the same facts, a missing or outside path none, and so do the reads
// of the working tree without a reader; and the resolvers sharing their
// reads take a build file as the first of them read it.
TEST(KotlinDeclarations, FactsReadAheadAreTheFactsReadOneByOne) {
  KotlinRepo repo({{"a/build.gradle.kts", "plugins {}\n"},
                   {"a/src/A.kt", "package a\nclass A {\n  fun f() = 1\n}\n"},
                   {"b/B.kt", "package b\nimport a.A\nfun g() = A().f()\n"}});
  const std::string first = repo.head();
  repo.write("a/src/A.kt", "package changed\n");
  repo.git("rm -q b/B.kt");
  repo.commit("later");
  // Two good files, one missing, one outside the repository and one repeated. The repeat adds no
  // entry and the outside path is not stored, so three entries are expected after reading ahead;
  // the missing file counts as one.
  const std::vector<std::string> paths = {"a/src/A.kt", "b/B.kt", "gone/C.kt", "../outside.kt", "a/src/A.kt"};
  auto reader = std::make_shared<source::SourceReader>(repo.path(), first);
  auto shared = std::make_shared<kotlin_bindings::KotlinSharedReads>();
  kotlin_bindings::KotlinResolver ahead(repo.path(), reader, shared);
  kotlin_bindings::read_facts_ahead(ahead, paths);
  EXPECT_EQ(shared->facts_by_path.size(), 3u);
  EXPECT_EQ(shared->facts_by_path.at("a/src/A.kt")->package, "a");
  // Without the shared store this resolver has to read each file itself, which makes it an
  // independent check on the batch.
  kotlin_bindings::KotlinResolver alone(repo.path(), reader);
  expect_same_facts(alone, ahead, paths);

  // The working tree gets a store of its own. In the first one, the facts of the earlier revision
  // would answer and hide the changed A.kt.
  auto tree_shared = std::make_shared<kotlin_bindings::KotlinSharedReads>();
  kotlin_bindings::KotlinResolver tree_ahead(repo.path(), nullptr, tree_shared);
  kotlin_bindings::read_facts_ahead(tree_ahead, paths);
  ASSERT_EQ(tree_shared->facts_by_path.size(), 3u);
  EXPECT_EQ(tree_shared->facts_by_path.at("a/src/A.kt")->package, "changed");
  // The entry exists but is null: B.kt was deleted from the tree, and the batch records that
  // absence.
  EXPECT_FALSE(tree_shared->facts_by_path.at("b/B.kt"));
  kotlin_bindings::KotlinResolver tree_alone(repo.path(), nullptr);
  expect_same_facts(tree_alone, tree_ahead, paths);
  // This lookup puts the build file into the shared store. The resolver made below looks at a
  // commit without that file and still answers "a", so swapping the two steps would change the
  // result.
  EXPECT_EQ(kotlin_bindings::module_root(ahead, "a/src/A.kt"), "a");
  repo.git("rm -q a/build.gradle.kts");
  repo.commit("no module");
  kotlin_bindings::KotlinResolver later(repo.path(), std::make_shared<source::SourceReader>(repo.path(), repo.head()),
                                       shared);
  EXPECT_EQ(kotlin_bindings::module_root(later, "a/src/A.kt"), "a");
}

TEST(KotlinDeclarations, ALooseCandidateIsConfirmedByItsFacts) {
  KotlinRepo repo({{"g/Old.kt", "package g\n// the class Gadget is gone\nfun keep() {}\n"},
                   {"g/Use.kt", "package g\nfun use() {}\n"}});
  auto& resolver = repo.resolver();
  auto use = kotlin_bindings::facts_for_path(resolver, "g/Use.kt");
  ASSERT_TRUE(use);
  // The text search offers Old.kt for Gadget because of its comment, but the file's facts hold no
  // such class, so the candidate is rejected. The index keeps it all the same.
  EXPECT_FALSE(kotlin_bindings::resolve_type_name(resolver, "g/Use.kt", *use, "Gadget"));
  EXPECT_EQ(resolver.declaration_index.at("Gadget"), std::vector<std::string>{"g/Old.kt"});
}

TEST(KotlinDeclarations, AnAliasedNestedImport) {
  KotlinRepo repo({{"a/b/Outer.kt", "package a.b\nclass Outer {\n  class Inner\n}\nclass Inner\n"},
                   {"c/Use.kt", "package c\nimport a.b.Outer.Inner as Alias\nimport x.y.Missing\nimport p.*\n"},
                   {"p/Missing.kt", "package p\nclass Missing\n"}});
  auto& resolver = repo.resolver();
  auto facts = kotlin_bindings::facts_for_path(resolver, "c/Use.kt");
  ASSERT_TRUE(facts);
  // Outer.kt has a nested Inner and a top-level one. The import path names Outer, so the nested
  // class must be chosen, and the result carries the declared name rather than the alias.
  EXPECT_EQ(kotlin_bindings::resolve_type_name(resolver, "c/Use.kt", *facts, "Alias"),
            (KotlinTypeRef{"a/b/Outer.kt", "Inner", {"Outer"}}));
  // An explicit import decides alone, even where a wildcard import would provide the name.
  EXPECT_FALSE(kotlin_bindings::resolve_type_name(resolver, "c/Use.kt", *facts, "Missing"));
  // Where resolving fails, type_from_text still gives a reference with the written name and an
  // empty path, so types that are not in the repository can be compared by name.
  EXPECT_EQ(kotlin_bindings::type_from_text(resolver, "c/Use.kt", *facts, "Missing"),
            (KotlinTypeRef{"", "Missing", {}}));
}

TEST(KotlinDeclarations, OwnPackageAndWildcardImports) {
  KotlinRepo repo({{"Node.kt", "class Node\nclass Tree {\n  class Node\n}\n"},
                   {"Free.kt", "class Free\n"},
                   {"NoPackage.kt", "fun f() {}\n"},
                   {"p/Only.kt", "package p\nclass Pee\n"},
                   {"q/Q.kt", "package q\nclass Target\n"},
                   {"u/Use.kt", "package u\nimport p.*\nimport q.*\nimport x.y.Widget as W\n"},
                   {"x/y/Widget.kt", "package x.y\nclass Widget\n"},
                   {"u/Widget.kt", "package u\nclass Widget\n"}});
  auto& resolver = repo.resolver();
  auto node = kotlin_bindings::facts_for_path(resolver, "Node.kt");
  ASSERT_TRUE(node);
  // Tree also contains a Node, but a plain name refers to the top-level class.
  EXPECT_EQ(kotlin_bindings::resolve_type_name(resolver, "Node.kt", *node, "Node"),
            (KotlinTypeRef{"Node.kt", "Node", {}}));
  auto bare = kotlin_bindings::facts_for_path(resolver, "NoPackage.kt");
  ASSERT_TRUE(bare);
  // Files without a package line share one nameless package and see each other's types.
  EXPECT_EQ(kotlin_bindings::resolve_type_name(resolver, "NoPackage.kt", *bare, "Free"),
            (KotlinTypeRef{"Free.kt", "Free", {}}));
  auto use = kotlin_bindings::facts_for_path(resolver, "u/Use.kt");
  ASSERT_TRUE(use);
  // Wildcard imports are tried until one provides the name: package p has no Target, q does.
  EXPECT_EQ(kotlin_bindings::resolve_type_name(resolver, "u/Use.kt", *use, "Target"),
            (KotlinTypeRef{"q/Q.kt", "Target", {}}));
  EXPECT_EQ(kotlin_bindings::resolve_type_name(resolver, "u/Use.kt", *use, "W"),
            (KotlinTypeRef{"x/y/Widget.kt", "Widget", {}}));
  // The import of x.y.Widget binds only its alias W, so the plain name Widget falls through to the
  // file's own package u.
  EXPECT_EQ(kotlin_bindings::resolve_type_name(resolver, "u/Use.kt", *use, "Widget"),
            (KotlinTypeRef{"u/Widget.kt", "Widget", {}}));
}

TEST(KotlinDeclarations, FindDeclaringFileChecksPackageOwnersAndKind) {
  KotlinRepo repo({{"one/Other.kt", "package other\nclass Thing\n"},
                   {"two/Here.kt",
                    "package here\nclass Thing\nclass Outer {\n  class Inner\n}\nclass Inner\nfun Fn() {}\n"},
                   {"three/Nested.kt", "package here\nclass Box {\n  class Thing\n}\n"},
                   {"Bare.kt", "class Thing\n"}});
  auto& resolver = repo.resolver();
  using Owners = std::vector<std::string>;
  // Both candidates declare a Thing, but the first is in another package and is passed over.
  EXPECT_EQ(kotlin_bindings::find_declaring_file(resolver, {"one/Other.kt", "two/Here.kt"}, "here", "Thing", {}),
            (KotlinTypeRef{"two/Here.kt", "Thing", {}}));
  EXPECT_EQ(kotlin_bindings::find_declaring_file(resolver, {"two/Here.kt"}, "here", "Inner", Owners{"Outer"}),
            (KotlinTypeRef{"two/Here.kt", "Inner", {"Outer"}}));
  EXPECT_EQ(kotlin_bindings::find_declaring_file(resolver, {"two/Here.kt"}, "here", "Inner", {}),
            (KotlinTypeRef{"two/Here.kt", "Inner", {}}));
  // The package fits, but this Thing is nested in Box, and an empty owner list asks for a
  // top-level type. The next call fails on kind instead, since Fn is a function.
  EXPECT_FALSE(kotlin_bindings::find_declaring_file(resolver, {"three/Nested.kt"}, "here", "Thing", {}));
  EXPECT_FALSE(kotlin_bindings::find_declaring_file(resolver, {"two/Here.kt"}, "here", "Fn", {}));
  // An unreadable candidate is skipped without ending the search. Bare.kt has no package, so it
  // fails for "here" and matches in the following call, which asks for the empty package.
  EXPECT_FALSE(kotlin_bindings::find_declaring_file(resolver, {"missing.kt", "Bare.kt"}, "here", "Thing", {}));
  EXPECT_EQ(kotlin_bindings::find_declaring_file(resolver, {"missing.kt", "Bare.kt"}, "", "Thing", {}),
            (KotlinTypeRef{"Bare.kt", "Thing", {}}));
}

TEST(KotlinDeclarations, SubtypesAndMembersThroughSupertypes) {
  KotlinRepo repo({{"B.kt", "package t\nopen class Base {\n  fun far() {}\n  fun both() {}\n}\n"},
                   {"T.kt",
                    "package t\nopen class Mid : Base()\nclass Leaf : Mid() {\n  fun both() {}\n}\n"
                    "class Named : Unknown\nclass Loop : Loop\nclass Ping : Pong\nclass Pong : Ping\n"}});
  auto& resolver = repo.resolver();
  const KotlinTypeRef leaf{"T.kt", "Leaf", {}}, mid{"T.kt", "Mid", {}}, base{"B.kt", "Base", {}};
  EXPECT_TRUE(kotlin_bindings::is_subtype(resolver, leaf, base));
  EXPECT_TRUE(kotlin_bindings::is_subtype(resolver, leaf, mid));
  // The relation is strict: a type is not its own subtype, so callers that accept equality must
  // test it separately.
  EXPECT_FALSE(kotlin_bindings::is_subtype(resolver, leaf, leaf));
  EXPECT_FALSE(kotlin_bindings::is_subtype(resolver, base, leaf));
  // Unknown is declared nowhere, so it is matched by name through a reference with an empty path.
  EXPECT_TRUE(kotlin_bindings::is_subtype(resolver, {"T.kt", "Named", {}}, {"", "Unknown", {}}));
  // Loop names itself and Ping and Pong name each other. The walk up the supertypes must end on
  // such cycles and report no match.
  EXPECT_FALSE(kotlin_bindings::is_subtype(resolver, {"T.kt", "Loop", {}}, base));
  EXPECT_FALSE(kotlin_bindings::is_subtype(resolver, {"T.kt", "Ping", {}}, base));
  // Found two levels up and in another file: Leaf extends Mid, which extends Base in B.kt. The
  // owner reported is the class that declares the member.
  auto far = kotlin_bindings::resolve_member_in_supertypes(resolver, leaf, "far");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->path, "B.kt");
  EXPECT_EQ(far->declaration.owners, std::vector<std::string>{"Base"});
  // Base declares this one as well, but the search starts at the type itself, so Leaf's own
  // version wins.
  auto both = kotlin_bindings::resolve_member_in_supertypes(resolver, leaf, "both");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->path, "T.kt");
  EXPECT_EQ(both->declaration.owners, std::vector<std::string>{"Leaf"});
  EXPECT_FALSE(kotlin_bindings::resolve_member_in_supertypes(resolver, {"T.kt", "Ping", {}}, "far"));
  // Leaf exists in T.kt, but a reference with an empty path points at no file, so there are no
  // members to search.
  EXPECT_FALSE(kotlin_bindings::resolve_member_in_supertypes(resolver, {"", "Leaf", {}}, "far"));
}

}  // namespace
}  // namespace tavolin
