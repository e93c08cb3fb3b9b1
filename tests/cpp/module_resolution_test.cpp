/*
 * Checks how an import specifier in one file becomes a repository path, and what the tsconfig and
 * workspace readers contribute to that answer. The resolving tests build a temporary repository
 * whose file list doubles as the known path set, then query it through one shared BindingContext.
 * Aliases take effect only once a test has stored the loaded config in the context's tsconfigs
 * under its directory. The helpers that work on paths and JSON text are tested on bare strings.
 */
#include <gtest/gtest.h>

#include "bindings/module_resolution.hpp"
#include "bindings/tsconfig.hpp"
#include "bindings/workspace.hpp"
#include "git_fixture.hpp"

namespace tavolin::bindings {
namespace {

using testing::TempDir;
using Kind = ModuleResolution::Kind;

struct Repo : TempDir {
  explicit Repo(std::initializer_list<std::pair<const std::string, std::string>> files) {
    for (const auto& [path, text] : files) {
      write(path, text);
      context.known_paths.insert(path);
    }
    // Inside the loop "path" is the file name from the pair and hides the inherited method; after
    // the loop path() means the temporary directory again.
    context.root = path();
  }
  ModuleResolution resolve(const std::string& importer, const std::string& specifier) {
    return resolve_module_specifier(context, importer, specifier);
  }
  TsConfigPaths load(const std::string& config) {
    return load_tsconfig_paths(nullptr, context.root, context.known_paths, config, 0);
  }
  BindingContext context;
};

TEST(ModuleResolution, SpecifiersOfScriptsAndPython) {
  Repo repo({{"lib/util.ts", ""}, {"dir/index.ts", ""}, {"a.ts", ""}, {"src/pkg/mod.py", ""},
             {"tests/pkg/mod.py", ""}, {"x.ts", ""}});
  EXPECT_EQ(repo.resolve("a.ts", "./lib/util.js"), ModuleResolution::resolved("lib/util.ts"));
  EXPECT_EQ(repo.resolve("a.ts", "./dir"), ModuleResolution::resolved("dir/index.ts"));
  EXPECT_EQ(repo.resolve("a.ts", "../lib/util"), ModuleResolution::resolved("lib/util.ts"));
  EXPECT_EQ(repo.resolve("a.ts", "react").kind, Kind::External);
  // These look like aliases or rooted paths, so with no tsconfig loaded they stay Unresolved,
  // whereas the bare "react" counts as External.
  for (const char* specifier : {"@/x", "~/x", "#x", "/x"}) EXPECT_EQ(repo.resolve("a.ts", specifier).kind, Kind::Unresolved);
  // Two known files end in pkg/mod.py. An importer under src/ shares that directory with one of
  // them, which settles the choice; from tools/ neither is nearer, so both come back as ambiguous.
  EXPECT_EQ(repo.resolve("src/app.py", "pkg.mod"), ModuleResolution::resolved("src/pkg/mod.py"));
  EXPECT_EQ(repo.resolve("tools/x.py", "pkg.mod"),
            ModuleResolution::ambiguous({"src/pkg/mod.py", "tests/pkg/mod.py"}));
  EXPECT_EQ(repo.resolve("src/app.py", "os").kind, Kind::External);
  EXPECT_EQ(repo.resolve("notes.md", "./a").kind, Kind::Unresolved);
  EXPECT_EQ(repo.resolve("a.ts", "./x.cjs").kind, Kind::Unresolved);  // no rewrite of ".cjs"
  // One entry per distinct pair of importer and specifier: eight up to the end of the loop and
  // five after it.
  EXPECT_EQ(repo.context.resolutions.size(), 13u);
  EXPECT_EQ(repo.resolve("a.ts", "./dir"), ModuleResolution::resolved("dir/index.ts"));
}

TEST(ModuleResolution, PythonRelativeAndPackages) {
  Repo repo({{"a.py", ""}, {"a/b/c.py", ""}, {"pkg.py", ""}, {"pkg/__init__.py", ""}, {"__init__.py", ""}});
  // One dot means the importer's directory a/b and two mean its parent a, which exists as a module
  // only in a.py. Going up from the root stays at the root, so top.py gets __init__.py.
  EXPECT_EQ(repo.resolve("a/b/c.py", ".."), ModuleResolution::resolved("a.py"));
  EXPECT_EQ(repo.resolve("top.py", ".."), ModuleResolution::resolved("__init__.py"));
  // With both pkg.py and pkg/__init__.py known, the package wins over the file.
  EXPECT_EQ(repo.resolve("x.py", "pkg"), ModuleResolution::resolved("pkg/__init__.py"));
  EXPECT_EQ(repo.resolve("a/b/c.py", ".missing").kind, Kind::Unresolved);
}

// Matches of a module's file and package forms come in the known set's order
// across both forms, and a mere shared suffix of a component is no match.
TEST(ModuleResolution, ModuleFileMatchesAcrossBothForms) {
  BindingContext context;
  context.known_paths = {"a/pkg/mod.py", "a/pkg/mod/__init__.py", "b/pkg/mod.py", "mod.py", "pkg/mod.py",
                         "x/apkg/mod.py", "z/pkg/mod/__init__.py", "pkg/mod/__init__.py/y"};
  // Left out are mod.py, which lacks the pkg component, x/apkg/mod.py, and the path that runs on
  // past __init__.py.
  std::vector<std::string> expected = {"a/pkg/mod.py", "a/pkg/mod/__init__.py", "b/pkg/mod.py", "pkg/mod.py",
                                       "z/pkg/mod/__init__.py"};
  EXPECT_EQ(module_file_matches(context, "pkg/mod.py", "pkg/mod/__init__.py"), expected);
  // The same name given for both forms must not list a path twice.
  EXPECT_EQ(module_file_matches(context, "mod.py", "mod.py"),
            (std::vector<std::string>{"a/pkg/mod.py", "b/pkg/mod.py", "mod.py", "pkg/mod.py", "x/apkg/mod.py"}));
  EXPECT_TRUE(module_file_matches(context, "other.py", "other/__init__.py").empty());
}

TEST(ModuleResolution, NormalisationAndFamilies) {
  // The leading slash and "." vanish, "b/.." cancels out and a backslash separates like a slash. A
  // ".." with nothing left to cancel is dropped, as in "../x".
  EXPECT_EQ(normalize_path("/a/./b/../c\\d"), "a/c/d");
  EXPECT_EQ(normalize_path("../x"), "x");
  EXPECT_EQ(normalize_path(""), "");
  EXPECT_EQ(module_family("a/B.PY"), ModuleFamily::Python);
  EXPECT_EQ(module_family("x.mts"), ModuleFamily::Script);
  // A leading dot starts a hidden file's name, not an extension.
  EXPECT_EQ(module_family(".ts"), ModuleFamily::Other);
  EXPECT_EQ(module_family("a/.."), ModuleFamily::Other);
}

TEST(PathAliases, MostSpecificExactFirstAndNoFile) {
  Repo repo({{"tsconfig.json", R"({
    // aliases
    "compilerOptions": {"baseUrl": ".", "paths": {
      "lib/*": ["src/lib/*"], "lib/core/*": ["src/core/*"], "exact": ["src/exact.ts"], "ghost/*": ["nowhere/*"],
      "url": ["http://x/*",], /* trailing */
    }}})"},
             {"src/lib/core/x.ts", ""}, {"src/core/x.ts", ""}, {"src/exact.ts", ""}, {"app.ts", ""},
             {"ghost/y.ts", ""}});
  TsConfigPaths config = repo.load("tsconfig.json");
  ASSERT_TRUE(config.complete);
  ASSERT_EQ(config.paths.size(), 5u);
  EXPECT_EQ(config.paths[4].targets, std::vector<std::string>{"http://x/*"});
  EXPECT_EQ(config.base_url, "");
  repo.context.tsconfigs[""] = config;
  EXPECT_EQ(repo.resolve("app.ts", "lib/core/x"), ModuleResolution::resolved("src/core/x.ts"));
  EXPECT_EQ(repo.resolve("app.ts", "exact"), ModuleResolution::resolved("src/exact.ts"));
  EXPECT_EQ(repo.resolve("app.ts", "ghost/y").kind, Kind::Unresolved);  // base URL not consulted
  EXPECT_EQ(repo.resolve("app.ts", "ghost").kind, Kind::External);
}

TEST(PathAliases, ExtendsCyclesAndIncompleteness) {
  std::string self_refs = R"({"extends": [)";
  // Ten references to the config itself: loading has to end and report an incomplete result.
  for (int i = 0; i < 10; ++i) self_refs += std::string(i ? "," : "") + R"("./tsconfig.json")";
  self_refs += "]}";
  Repo repo({{"tsconfig.json", self_refs},
             {"web/tsconfig.json", R"({"extends": "../base", "compilerOptions": {"paths": {"a/*": ["x/*"]}}})"},
             {"base.json", R"({"compilerOptions": {"baseUrl": "sub", "paths": {"b/*": ["y/*"]}}})"},
             {"pkg/tsconfig.json", R"({"extends": "@company/tsconfig"})"},
             {"commas/tsconfig.json", R"({"compilerOptions": {"paths": {"k": ["a, }"]}}})"},
             {"bad/tsconfig.json", "{"}, {"web/app.ts", ""}});
  TsConfigPaths cyclic = repo.load("tsconfig.json");
  EXPECT_FALSE(cyclic.complete);
  TsConfigPaths web = repo.load("web/tsconfig.json");
  EXPECT_TRUE(web.complete);
  EXPECT_EQ(web.base_url, "sub");
  EXPECT_EQ(web.paths_base, "web");
  ASSERT_EQ(web.paths.size(), 1u);
  EXPECT_EQ(web.paths[0].pattern, "a/*");
  EXPECT_FALSE(repo.load("pkg/tsconfig.json").complete);
  EXPECT_EQ(repo.load("commas/tsconfig.json").paths[0].targets, std::vector<std::string>{"a, }"});
  EXPECT_EQ(repo.load("bad/tsconfig.json"), (TsConfigPaths{{}, {}, {}, false}));
  repo.context.tsconfigs["pkg"] = repo.load("pkg/tsconfig.json");
  // An incomplete config may hide an alias for this name, so "react" can't be called External
  // here.
  EXPECT_EQ(repo.resolve("pkg/a.ts", "react").kind, Kind::Unresolved);
}

TEST(PathAliases, CommentRemovalKeepsStrings) {
  EXPECT_EQ(strip_json_comments(R"({"a": "//x", /**/ "b": 1 /*/ still */ } // end)"),
            R"({"a": "//x",  "b": 1  } )");
  EXPECT_EQ(strip_trailing_commas("[1, 2 , ]"), "[1, 2  ]");
}

TEST(WorkspacePackages, EntriesAndSelection) {
  Repo repo({{"packages/ui/package.json",
              R"({"name": "@acme/ui", "exports": {".": {"import": "./dist/index.mjs", "default": "./dist/index.cjs"}},
                  "main": "dist/index.js"})"},
             {"packages/core/package.json", R"({"name": "core", "exports": "./index.js", "source": "././src/index.ts"})"},
             {"node_modules/core/package.json", R"({"name": "core", "main": "x.js"})"},
             {"nameless/package.json", R"({"name": 3, "main": "a.js"})"},
             {"empty/package.json", R"({"name": ""})"},
             {"a/package.json", R"({"name": "dup"})"}, {"b/package.json", R"({"name": "dup"})"},
             {"packages/ui/button.ts", ""}, {"packages/core/src/index.ts", ""}, {"app.ts", ""}});
  auto packages = workspace_packages(repo.context.root, nullptr, repo.context.known_paths);
  // Seven manifests leave three names: a non-string name and an empty one are skipped, "dup" is
  // one entry for two directories, and core comes from packages/, not node_modules/.
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages["@acme/ui"].entries,
            (std::vector<std::string>{"dist/index.mjs", "dist/index.cjs", "dist/index.js"}));
  EXPECT_EQ(packages["core"], (WorkspacePackage{"packages/core", {"src/index.ts", "index.js"}}));
  EXPECT_EQ(packages["dup"].dir, "b");
  // The table above is never stored in the context, so the resolver has to find packages by
  // itself. In the next case the subpath "button" resolves under the package directory although
  // "exports" doesn't list it.
  EXPECT_EQ(repo.resolve("app.ts", "core"), ModuleResolution::resolved("packages/core/src/index.ts"));
  EXPECT_EQ(repo.resolve("app.ts", "@acme/ui/button"), ModuleResolution::resolved("packages/ui/button.ts"));
}

}  // namespace
}  // namespace tavolin::bindings
