/*
 * Checks the parts of an impact report that concern whole files: contract files such as schemas
 * and migrations, and references left behind to files that were deleted or renamed. The first
 * tests call the path and list helpers on plain values. The repository tests commit a first state
 * and then a change, and run the search or the whole analysis on the result. Both lists are
 * capped, and what is cut off is counted as omitted.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "impact/analyse.hpp"
#include "impact/contracts.hpp"
#include "impact/stale_references.hpp"
#include "impact_removed_fixture.hpp"

namespace tavolin::impact {
namespace {

using test_support::ImpactRepo;
using test_support::ScoredRun;

TEST(ImpactContracts, ContractPaths) {
  // The extension is matched without regard to case. A migrations folder alone is not enough, as
  // README.md shows, and a .sql file is refused under tests/fixtures or when its name ends in
  // _spec. A folder called spec does not rule a file out.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"docs/Schema.SQL", true},          {"db/seeds.sql", true},
      {"db/schema.rb", true},             {"app/db/structure.sql", true},
      {"api/openapi.yaml", true},         {"specs/user.schema.json", true},
      {"api/schemas.json", false},        {"migrations/README.md", false},
      {"migrations/0001_init.py", true},  {"alembic/versions/0001_init.py", false},
      {"app/alembic/versions/0001_init.py", true}, {"x/db/migrate/001.rb", true},
      {"tests/fixtures/seed.sql", false}, {"schema/user.yml", true},
      {"src/schema.rs", false},           {"proto/user.proto", true},
      {".sqlrc", false},                 {"specs/user_spec.sql", false},
      {"spec/schema/user.json", true},
  };
  for (const auto& [path, contract] : cases) EXPECT_EQ(is_contract_path(path), contract) << path;
}

TEST(ImpactContracts, LayoutChangesAreNotListed) {
  // The entry already in the list has to stay first. Of the three changed files, src/x.py is no
  // contract and db/b.sql is in the layout-only set, so only db/a.sql is added.
  std::vector<ContractChange> contracts = {{"a.kt", std::string("gone"), "removed_api"}};
  append_contract_files(contracts, {"db/a.sql", "src/x.py", "db/b.sql"}, {"db/b.sql"});
  ASSERT_EQ(contracts.size(), 2u);
  EXPECT_EQ(contracts[0].kind, "removed_api");
  EXPECT_EQ(contracts[1].path, "db/a.sql");
  EXPECT_EQ(contracts[1].kind, "schema");
  EXPECT_EQ(contracts[1].symbol, std::nullopt);
}

TEST(ImpactContracts, PublicApiFollowsSchemasCalledFirstAndTheListIsCapped) {
  std::vector<ContractChange> contracts;
  append_contract_files(contracts, {"db/1.sql", "db/2.sql"}, {});
  // The flag is true for the entry without callers. Merging puts called entries first and sorts
  // them by path, so z, b and the uncalled a come out as b, z, a.
  std::vector<PublicApiEntry> api = {
      {{"a.py", std::string("uncalled"), "public_api"}, true},
      {{"z.py", std::string("called_z"), "public_api"}, false},
      {{"b.py", std::string("called_b"), "public_api"}, false},
  };
  EXPECT_EQ(merge_public_api(contracts, api), 0u);
  std::vector<std::string> order;
  for (const ContractChange& c : contracts) order.push_back(c.path);
  EXPECT_EQ(order, (std::vector<std::string>{"db/1.sql", "db/2.sql", "b.py", "z.py", "a.py"}));

  std::vector<std::string> thirteen;
  for (int i = 0; i < 13; ++i) thirteen.push_back("db/m" + std::to_string(i) + ".sql");
  std::vector<ContractChange> capped;
  append_contract_files(capped, thirteen, {});
  // The return value is the number left out: 13 files against a limit of 12 give 1, while exactly
  // 12 below give 0.
  EXPECT_EQ(merge_public_api(capped, {}), 1u);
  EXPECT_EQ(capped.size(), 12u);
  std::vector<ContractChange> twelve;
  append_contract_files(twelve, std::vector<std::string>(thirteen.begin(), thirteen.end() - 1), {});
  EXPECT_EQ(merge_public_api(twelve, {}), 0u);
  EXPECT_EQ(twelve.size(), 12u);
}

TEST(ImpactStaleReferences, TokenClasses) {
  // These are bare file names, not paths. They matter for a token that is only a name: helpers.py
  // gives 4 when the set contains it and 3 when the set is empty.
  const std::unordered_set<std::string> tracked = {"main.py", "helpers.py"};
  const std::unordered_set<std::string> untracked_names;
  const std::string target = "src/util/helpers.py";
  EXPECT_EQ(resolve_relative_path("src/util/helpers.py", "README.md", target, tracked), 0);
  EXPECT_EQ(resolve_relative_path("./src/util/helpers.py.", "README.md", target, tracked), 0);
  EXPECT_EQ(resolve_relative_path("../util/helpers", "src/app/main.py", target, tracked), 1);
  // Two leading dots climb one package, from src/app to src, so this reaches src/util/helpers just
  // as ../util/helpers does.
  EXPECT_EQ(resolve_relative_path("..util.helpers", "src/app/main.py", target, tracked), 1);
  EXPECT_EQ(resolve_relative_path("util.helpers", "src/app/main.py", target, tracked), 2);
  EXPECT_EQ(resolve_relative_path("util.helpers.x", "src/app/main.py", target, tracked), 2);
  EXPECT_EQ(resolve_relative_path("helpers.py", "docs/x.md", target, tracked), 4);
  EXPECT_EQ(resolve_relative_path("helpers.py", "docs/x.md", target, untracked_names), 3);
  EXPECT_EQ(resolve_relative_path(".sub", "src/pkg/mod.py", "src/pkg/sub/__init__.py", tracked), 1);
  EXPECT_EQ(resolve_relative_path("helpers", "src/app/main.py", target, tracked), 4);
}

TEST(ImpactStaleReferences, HeadRevisionOfARange) {
  EXPECT_EQ(head_revision(std::string("main..feature")), "feature");
  EXPECT_EQ(head_revision(std::string("a...b")), "b");
  EXPECT_EQ(head_revision(std::string("main..")), std::nullopt);
  EXPECT_EQ(head_revision(std::string("HEAD~3")), std::nullopt);
  EXPECT_EQ(head_revision(std::nullopt), std::nullopt);
}

// A failed listing becomes an empty list, so it would surface only through the checks on the
// references found.
std::vector<std::string> tracked_of(const ScoredRun& run) {
  auto tracked = tracked_files(run.state->budget->blob_reader(), run.state->root);
  return tracked.ok() ? tracked.value() : std::vector<std::string>{};
}

TEST(ImpactStaleReferences, ImportOfADeletedModule) {
  ImpactRepo repo;
  repo.write("src/util/helpers.py", "def x():\n    return 1\n");
  repo.write("src/app/main.py", "from ..util.helpers import x\n\n\ndef run():\n    return x()\n");
  repo.write("src/app/other.py", "import util.helpers\n");
  repo.write("src/app/keep.py", "def keep():\n    return 2\n");
  repo.commit("first");
  repo.remove("src/util/helpers.py");
  repo.write("src/app/keep.py", "def keep():\n    return 3\n");
  repo.commit("drop helpers");

  ScoredRun run(repo);
  const StaleReferences found = stale_references(*run.state, run.context.range_text, tracked_of(run));
  // main.py reaches the deleted file by a relative import, other.py by util.helpers, which matches
  // the end of its path. keep.py was changed too but does not mention helpers, so it must not
  // appear.
  ASSERT_EQ(found.references.size(), 2u);
  EXPECT_EQ(found.references[0].path, "src/app/main.py");
  EXPECT_EQ(found.references[0].line, 1u);
  EXPECT_EQ(found.references[0].target, "src/util/helpers.py");
  EXPECT_EQ(found.references[0].kind, "deleted");
  EXPECT_EQ(found.references[1].path, "src/app/other.py");
  EXPECT_EQ(found.omitted, 0u);
}

TEST(ImpactStaleReferences, CapsPerTargetAndRenamedTargets) {
  ImpactRepo repo;
  repo.write("lib/old.js", "module.exports = 1;\n");
  repo.write("lib/moved.js", "module.exports = 2;\n");
  std::string nine;
  // One line more than the limit of 8 per target, so the ninth is only counted as omitted.
  for (int i = 0; i < 9; ++i) nine += "require('./lib/old.js');\n";
  repo.write("app.js", nine);
  repo.write("docs/moved.md", "See lib/moved.js.\n");
  repo.commit("first");
  repo.remove("lib/old.js");
  repo.git.git("mv lib/moved.js lib/renamed.js");
  // The moved file now names its own old path, which must not be reported. The mention in
  // docs/moved.md, which the change left alone, must be.
  repo.write("lib/renamed.js", "module.exports = 2;\n// was lib/moved.js\n");
  repo.commit("drop and move");

  ScoredRun run(repo);
  const StaleReferences found = stale_references(*run.state, run.context.range_text, tracked_of(run));
  size_t to_old = 0;
  for (const StaleReference& ref : found.references) {
    if (ref.target == "lib/old.js") ++to_old;
    EXPECT_NE(ref.path, "lib/renamed.js") << "a hit inside the new location is ignored";
  }
  EXPECT_EQ(to_old, 8u);
  EXPECT_EQ(found.omitted, 1u);
  auto moved = std::find_if(found.references.begin(), found.references.end(),
                            [](const StaleReference& ref) { return ref.path == "docs/moved.md"; });
  ASSERT_NE(moved, found.references.end());
  EXPECT_EQ(moved->kind, "renamed to lib/renamed.js");
}

TEST(ImpactStaleReferences, LinesTheChangeAddedCountOnlyAsCode) {
  ImpactRepo repo;
  repo.write("lib/old.js", "module.exports = 1;\n");
  repo.write("app.js", "const a = 1;\n");
  repo.write("notes.md", "# Notes\n");
  repo.commit("first");
  repo.remove("lib/old.js");
  repo.write("app.js", "const a = 1;\n// lib/old.js is gone\nconst b = require('./lib/old.js');\n");
  repo.write("notes.md", "# Notes\n\nlib/old.js is gone\n");
  repo.commit("drop old");

  ScoredRun run(repo);
  const StaleReferences found = stale_references(*run.state, run.context.range_text, tracked_of(run));
  ASSERT_EQ(found.references.size(), 1u);
  EXPECT_EQ(found.references[0].path, "app.js");
  EXPECT_EQ(found.references[0].line, 3u);
}

}  // namespace
}  // namespace tavolin::impact

namespace tavolin::impact {
namespace {

// Covers just the last commit, so the repository needs at least two. The deadline is 60 seconds
// from the call, and the run is gone when it returns, so only the report outlives it.
ImpactReport analysed(const test_support::ImpactRepo& repo) {
  test_support::ScoredRun run(repo);
  return analyse(*run.state, std::string("HEAD~1..HEAD"), std::nullopt, platform::now() + std::chrono::seconds(60));
}

TEST(ImpactAfterTheLoop, ContractsStaleReferencesAndRemovalsInTheReport) {
  test_support::ImpactRepo repo;
  repo.write("src/util/helpers.py", "def helper():\n    return 1\n");
  // One import and eight comments make nine mentions of the deleted file, so 8 are listed and 1 is
  // omitted. The 13 migrations below go one over the contract limit of 12 in the same way.
  std::string nine = "from ..util.helpers import helper\n";
  for (int i = 0; i < 8; ++i) nine += "# see ../util/helpers.py\n";
  repo.write("src/app/main.py", nine + "\n\ndef run():\n    return helper()\n");
  repo.write("README.md", "# Readme\n");
  repo.commit("first");
  repo.remove("src/util/helpers.py");
  for (int i = 0; i < 13; ++i) repo.write("db/migrations/" + std::to_string(100 + i) + ".sql", "select 1;\n");
  repo.write("README.md", "# Readme\n\nMore.\n");
  repo.commit("drop helpers, add migrations");

  const ImpactReport report = analysed(repo);
  EXPECT_EQ(report.contracts.size(), 12u);
  EXPECT_EQ(report.contracts_omitted, 1u);
  for (const ContractChange& contract : report.contracts) EXPECT_EQ(contract.kind, "schema");
  ASSERT_EQ(report.stale_references.size(), 8u);
  EXPECT_EQ(report.stale_references_omitted, 1u);
  EXPECT_EQ(report.stale_references[0].path, "src/app/main.py");
  EXPECT_EQ(report.stale_references[0].kind, "deleted");
  EXPECT_TRUE(report.unanalysed_files.empty()) << "a Markdown file has no parse status";
}

TEST(ImpactAfterTheLoop, SymbolQueriesHaveNoStaleReferences) {
  test_support::ImpactRepo repo;
  repo.write("lib/old.js", "module.exports = 1;\n");
  repo.write("app.js", "function run() {\n  return require('./lib/old.js');\n}\n");
  repo.commit("first");
  repo.remove("lib/old.js");
  repo.commit("drop old");
  test_support::ScoredRun run(repo);
  // Only a symbol is given, no range. app.js still requires the deleted file, so the empty list
  // comes from the kind of query and not from a lack of references.
  const ImpactReport report =
      analyse(*run.state, std::nullopt, std::string("run"), platform::now() + std::chrono::seconds(60));
  EXPECT_TRUE(report.stale_references.empty());
}

}  // namespace
}  // namespace tavolin::impact
