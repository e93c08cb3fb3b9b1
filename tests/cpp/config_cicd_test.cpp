/*
 * Checks how CI configuration is recognised, which script paths are read out of its commands, and
 * how these become links to scripts and to package.json. Command texts are tested alone first,
 * then inside the shapes of the different CI systems, since the kind of file decides which parts
 * are read as commands. The build tests then cover two kinds of link with different weights, one
 * for a referenced file and one for the use of a package manager. The discover test does the same
 * from changed paths and counts cache lookups.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edges/config_edges/cicd.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::config_edges::cicd {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using types::Fragment;

const Root kRoot = std::string_view("/r");

TEST(CICommands, ReferencesOfCommandTexts) {
  struct Case {
    std::string text;
    References expected;
  };
  // A path with directories is kept as written and also by its last part, so "python
  // scripts/check.py" gives two references and "node build.js" one. Quotes are taken off, and the
  // closing one ends the path even when a pipe follows directly. Command words are matched by
  // case: "Python run.py" gives nothing, as do package manager scripts such as "npm run build".
  std::vector<Case> cases = {
      {"python scripts/check.py", {"scripts/check.py", "check.py"}},
      {"npm run build", {}},
      {"npm test && yarn install; make build", {}},
      {"bash ./deploy.sh", {"./deploy.sh", "deploy.sh"}},
      {"./tools/release.sh", {"tools"}},
      {"go vet ./...", {"vet", "..."}},
      {"node \"build.js\"", {"build.js"}},
      {"bash -c x", {}},
      {"pytest tests/unit", {"tests/unit", "unit"}},
      {"Python run.py", {}},
      {"npm RUN x", {}},
      {"python3 'tool.py'|tee", {"tool.py"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_command_refs(c.text), c.expected) << c.text;
}

TEST(CIFiles, Recognition) {
  for (const char* path : {"/r/.github/workflows/ci.yml", "/r/.GitHub/Workflows/Deploy.YAML", "/r/.gitlab-ci.yml",
                           "/r/ci/gitlab-ci-templates.yml", "/r/ci/Jenkinsfile", "/r/deploy.jenkins",
                           "/r/x.Jenkinsfile", "/r/.circleci/config.yml", "/r/.travis.yaml", "/r/azure-pipelines.yml",
                           "/r/azure-pipeline-x.txt", "/r/tox.ini", "/r/noxfile.py"})
    EXPECT_TRUE(is_ci_file(path)) << path;
  // A workflow needs both the .github and the workflows directory and a YAML extension, and
  // config.yml counts only under .circleci. The last two paths have no ordinary file name to test.
  for (const char* path : {"/r/package.json", "/r/config.yml", "/r/workflows/ci.yml", "/r/.github/workflows/ci.json",
                           "/r/.circleci/other.yml", "/r/", "/r/.."})
    EXPECT_FALSE(is_ci_file(path)) << path;
  EXPECT_TRUE(is_github_workflow("/r/.GitHub/Workflows/Deploy.YAML"));
  EXPECT_TRUE(is_gitlab_ci("/r/ci/gitlab-ci-templates.yml"));
  EXPECT_TRUE(is_jenkinsfile("/r/ci/Jenkinsfile"));
  EXPECT_TRUE(is_noxfile("/r/NoxFile.py"));
}

TEST(CIReferences, EachKindReadsItsOwnShapes) {
  // The first step uses a block scalar, so its command stands on the line below "run:" and has to
  // be read from there; the second has it on the same line.
  std::string workflow =
      "jobs:\n  b:\n    steps:\n      - run: |\n          bash ./build.sh\n      - run: python scripts/check.py\n";
  EXPECT_EQ(extract_ci_refs("/r/.github/workflows/ci.yml", workflow),
            (References{"./build.sh", "build.sh", "scripts/check.py", "check.py"}));
  // The local include loses its quotes but keeps its leading slash, and unlike a script path it
  // adds no second reference by its last part.
  std::string gitlab = "include:\n  - local: '/ci/build.yml'\ntest:\n  script:\n    - pytest tests/unit\n";
  EXPECT_EQ(extract_ci_refs("/r/.gitlab-ci.yml", gitlab), (References{"/ci/build.yml", "tests/unit", "unit"}));
  std::string jenkins = "stage('x') { steps { sh './tools/release.sh' } }";
  EXPECT_EQ(extract_ci_refs("/r/ci/Jenkinsfile", jenkins), (References{"tools"}));
  // Two Jenkins shapes in one text: a command inside a script block, and an sh call with
  // parentheses and double quotes.
  EXPECT_EQ(extract_ci_refs("/r/ci/Jenkinsfile", "script { bash run.sh }\nsh(\"make gen\")"),
            (References{"run.sh", "gen"}));
  EXPECT_EQ(extract_ci_refs("/r/tox.ini", "[testenv]\ncommands = pytest tests/unit"), (References{"tests/unit", "unit"}));
  // A workflow reads only its run commands.
  EXPECT_TRUE(extract_ci_refs("/r/.github/workflows/ci.yml", "name: python x.py\n").empty());
}

TEST(CIBuild, ARunCommandLinksTheScriptByPathAndByName) {
  Fragment step = code("/r/.github/workflows/ci.yml", 3, 3, "      - run: python scripts/check.py");
  Fragment script = code("/r/scripts/check.py", 1, 5, "print(1)");
  Fragment other = code("/r/tools/check.py", 1, 5, "print(2)");
  Fragment unrelated = code("/r/src/main.py", 1, 5, "pass");
  // The step yields "scripts/check.py" and "check.py". The first fits one file and the second fits
  // both, so tools/check.py is linked by name alone. The file that fits twice is not linked twice:
  // two links both ways make the four entries.
  EdgeMap map = CICDEdgeBuilder().build(std::vector<Fragment>{step, script, other, unrelated}, kRoot);
  EXPECT_EQ(weight_of(map, step.id, script.id), 0.6);
  EXPECT_EQ(weight_of(map, script.id, step.id), 0.6 * 0.35);
  EXPECT_EQ(weight_of(map, step.id, other.id), 0.6);
  EXPECT_EQ(map.size(), 4u);
  EXPECT_TRUE(CICDEdgeBuilder().build(std::vector<Fragment>{script, unrelated}, kRoot).empty());
}

TEST(CIBuild, APackageManagerLinksTheNearestPackageManifest) {
  Fragment step = code("/r/.github/workflows/ci.yml", 1, 2, "steps:\n  - run: pnpm install");
  Fragment top = code("/r/package.json", 1, 3, "{}", 5);
  Fragment near_small = code("/r/.github/package.json", 1, 1, "{", 1);
  Fragment near_large = code("/r/.github/package.json", 2, 9, "}", 7);
  // The manifest in .github is nearer to the workflow than the one at the root, so it alone is
  // used. Of its two fragments only one is linked, the one with more lines and the larger last
  // argument, and the root manifest gets no link.
  EdgeMap map = CICDEdgeBuilder().build(std::vector<Fragment>{step, top, near_small, near_large}, kRoot);
  // The weight is compared exactly, and this literal is a different double from 0.44, which would
  // fail here. The way back is written as a product so that it rounds as the same multiplication
  // does.
  EXPECT_EQ(weight_of(map, step.id, near_large.id), 0.44000000000000006);
  EXPECT_EQ(weight_of(map, near_large.id, step.id), 0.44000000000000006 * 0.35);
  EXPECT_FALSE(weight_of(map, step.id, top.id));
  EXPECT_FALSE(weight_of(map, step.id, near_small.id));

  Fragment top_ci = code("/r/.travis.yml", 1, 1, "script: npx jest");
  EdgeMap top_map = CICDEdgeBuilder().build(std::vector<Fragment>{top_ci, top}, kRoot);
  EXPECT_EQ(weight_of(top_map, top_ci.id, top.id), 0.44000000000000006);
  EXPECT_TRUE(CICDEdgeBuilder().build(std::vector<Fragment>{top_ci}, kRoot).empty());
  Fragment no_manager = code("/r/.travis.yml", 1, 1, "script: true");
  // A manifest at the root is not enough: without a package manager in the commands the CI file
  // stays unlinked.
  EXPECT_TRUE(CICDEdgeBuilder().build(std::vector<Fragment>{no_manager, top}, kRoot).empty());
}

// The file tables are made for the CI files that read them: one file naming
// a script and another only running a package manager each get their link.
TEST(CIBuild, EachCIFileLinksThroughTheTableItNeeds) {
  Fragment runs_script = code("/r/.github/workflows/ci.yml", 1, 1, "      - run: bash scripts/lint.sh");
  Fragment runs_manager = code("/r/.travis.yml", 1, 1, "script: npx jest");
  Fragment script = code("/r/scripts/lint.sh", 1, 5, "echo");
  Fragment manifest = code("/r/package.json", 1, 3, "{}");
  EdgeMap map = CICDEdgeBuilder().build(std::vector<Fragment>{runs_script, runs_manager, script, manifest}, kRoot);
  EXPECT_EQ(weight_of(map, runs_script.id, script.id), 0.6);
  EXPECT_EQ(weight_of(map, runs_manager.id, manifest.id), 0.44000000000000006);
  // The links must not cross: running a script does not bring in the manifest, and "npx jest" does
  // not bring in the script.
  EXPECT_FALSE(weight_of(map, runs_script.id, manifest.id));
  EXPECT_FALSE(weight_of(map, runs_manager.id, script.id));
}

TEST(CIDiscover, ReferencesAndThePackageManifestOfChangedCIFiles) {
  MapCache cache{{"/r/.github/workflows/ci.yml", "steps:\n  - run: bash scripts/gen.sh && npm ci\n"},
                 {"/r/.travis.yml", "script: npx jest"}};
  std::vector<std::string> candidates = {"/r/scripts/gen.sh", "/r/web/package.json", "/r/src/app.py",
                                         "/r/.github/workflows/ci.yml"};
  // The command after "&&" counts as well, so "npm ci" adds the manifest. That manifest lies in
  // web, which is not a directory above the workflow, and it is named all the same. The changed
  // workflow is itself a candidate but is not returned.
  EXPECT_EQ(paths_of(CICDEdgeBuilder().discover(entries({"/r/.github/workflows/ci.yml"}), entries(candidates), kRoot,
                                                cache)),
            (std::vector<std::string>{"/r/scripts/gen.sh", "/r/web/package.json"}));
  // "npx" alone adds no package manifest here.
  EXPECT_TRUE(CICDEdgeBuilder().discover(entries({"/r/.travis.yml"}), entries(candidates), kRoot, cache).empty());
  size_t before = cache.lookups;
  EXPECT_TRUE(CICDEdgeBuilder().discover(entries({"/r/src/app.py"}), entries(candidates), kRoot, cache).empty());
  // An unchanged count shows that a changed file which is not a CI file is turned away by its
  // path, before its text is asked for.
  EXPECT_EQ(cache.lookups, before);
}

}  // namespace
}  // namespace tavolin::edges::config_edges::cicd
