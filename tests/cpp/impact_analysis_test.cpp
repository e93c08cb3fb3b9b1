/*
 * Checks the steps that turn a scored state into an impact report, some alone and some through
 * runs over temporary Git repositories. road() goes the whole way from a repository, while
 * empty_state() gives a bare state that a test fills by hand and passes to analyse or to a single
 * step. The state's budget works in both directions: a test records limits or sets the cancel flag
 * on it before the call, and the outcome is read back from the report's limits or from the
 * budget's reasons. Stopped or failed work still yields a report or an empty result, with the
 * reason recorded beside it.
 */
#include <gtest/gtest.h>

#include "change_run_support.hpp"
#include "git_fixture.hpp"
#include "graph_test_support.hpp"
#include "impact/analyse.hpp"
#include "impact/analysis_context.hpp"
#include "impact/road.hpp"
#include "platform/canonical_path.hpp"
#include "scoped_env.hpp"

namespace tavolin::impact {
namespace {

using resource::LimitReason;
using testing::GitRepo;
using testing::TempDir;

// SetUp runs before each test body, so a ScopedEnv override made inside a test comes after the
// clearing and stays in force for that test.
class ImpactAnalysis : public ::testing::Test {
 protected:
  void SetUp() override { test_support::clear_tavolin_variables(); }
};

// Takes the value without checking for failure, so it is meant for paths that exist, such as a
// fixture's directory. Temporary directories can lie behind symbolic links, and root paths are
// compared and joined as plain strings in these tests.
std::string canonical(const std::string& path) { return platform::canonicalize_without_verbatim_prefix(path).value(); }

// With no range given, the work tree is compared with HEAD. A failed run is recorded as a test
// failure and gives a default report, because a fatal assertion cannot be used in a function that
// returns a value.
ImpactReport road(const std::string& root, std::optional<std::string> range = std::nullopt) {
  auto report = impact::impact_scored_state(root, range, {}, scoring::ScoringMode::Ego, 0.6, 60);
  EXPECT_TRUE(report.ok());
  return report.ok() ? std::move(report).value() : ImpactReport{};
}

// A scored state of nothing over `root`, as the analysis sees a run without a change.
pipeline::ScoredState empty_state(const std::string& root) {
  pipeline::ScoredState state;
  state.root = root;
  // The budget has to be set: tests reach through this pointer to record limits and to cancel.
  state.budget = resource::RunBudget::unbounded();
  return state;
}

TEST_F(ImpactAnalysis, CommitRangeAndBaseRevision) {
  struct Case {
    std::optional<std::string> text;
    uint64_t commits;
    std::optional<CommitRange> range;
    std::string base;
  };
  // A lone revision such as HEAD~3 is read as the range from it to HEAD, but HEAD itself is the
  // same as no text. Outer spaces are dropped and three dots count as two. With the same text
  // "main..feature", a commit count of 1 gives no range where 5 gives one, yet the base is main
  // both times. An open end, "main..", also gives no range and still names its base.
  const std::vector<Case> cases = {
      {std::nullopt, 5, std::nullopt, "HEAD"},
      {"HEAD", 5, std::nullopt, "HEAD"},
      {"main..feature", 5, CommitRange{"main", "feature"}, "main"},
      {" main...feature ", 5, CommitRange{"main", "feature"}, "main"},
      {"HEAD~3", 5, CommitRange{"HEAD~3", "HEAD"}, "HEAD~3"},
      {"main..feature", 1, std::nullopt, "main"},
      {"main..", 5, std::nullopt, "main"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commit_range(c.text, c.commits), c.range) << c.text.value_or("<none>");
    EXPECT_EQ(base_revision(c.text), c.base) << c.text.value_or("<none>");
  }
}

TEST_F(ImpactAnalysis, LineSpansKeepDeletionsBetweenLines) {
  change_class::ChangeRun added;
  added.path = "a.py";
  added.new_start = 4;
  added.added_count = 3;
  change_class::ChangeRun deleted = added;
  deleted.new_start = 7;
  deleted.added_count = 0;
  auto spans = line_spans({added, deleted});
  EXPECT_EQ(spans.at("a.py"), (std::vector<LineSpan>{{4, 6}, {8, 7}}));
}

TEST_F(ImpactAnalysis, PackageRootsAndTsconfigOrder) {
  // A package root is the directory that holds a manifest, written as the empty string for the top
  // of the repository.
  EXPECT_EQ(package_roots({"go.mod", "web/package.json", "web/Package.json", "a/b/Cargo.toml", "x.py", "mix.exs.bak"}),
            (std::set<std::string>{"", "web", "a/b"}));
  // Plain tsconfig.json files come first, then jsconfig.json, then names with a middle part such
  // as tsconfig.base.json, and the members of a group stand in path order. Names that do not end
  // in .json are left out. The order matters because the first configuration to define an alias
  // wins.
  EXPECT_EQ(find_tsconfig({"apps/jsconfig.json", "packages/app/tsconfig.base.json", "packages/app/tsconfig.json",
                           "tsconfig.json", "x/tsconfig.json.bak", "tsconfig", "lib/jsconfig.app.json"}),
            (std::vector<std::string>{"packages/app/tsconfig.json", "tsconfig.json", "apps/jsconfig.json",
                                      "lib/jsconfig.app.json", "packages/app/tsconfig.base.json"}));
}

TEST_F(ImpactAnalysis, ModuleAliasesFirstConfigurationWins) {
  TempDir dir;
  dir.write("packages/app/tsconfig.json",
            R"({"compilerOptions": {"baseUrl": ".", "paths": {"@a/*": ["src/*"]}}})");
  dir.write("packages/app/tsconfig.base.json",
            R"({"compilerOptions": {"paths": {"@a/*": ["other/*"], "@b": ["b/index.ts"]}}})");
  std::set<std::string> universe = {"packages/app/tsconfig.json", "packages/app/tsconfig.base.json"};
  auto aliases = module_aliases(nullptr, dir.path(), universe);
  ASSERT_TRUE(aliases.contains("packages/app"));
  const bindings::TsConfigPaths& app = aliases.at("packages/app");
  ASSERT_EQ(app.paths.size(), 2u);
  EXPECT_EQ(app.paths[0], (bindings::PathAlias{"@a/*", {"src/*"}}));
  EXPECT_EQ(app.paths[1].pattern, "@b");
  EXPECT_TRUE(app.base_url.has_value());
  EXPECT_TRUE(app.complete);
}

TEST_F(ImpactAnalysis, CleanWorkTreeGivesTheEmptyReport) {
  GitRepo repo;
  repo.write("a.py", "x = 1\n");
  repo.commit("first");
  std::string root = canonical(repo.path());
  ImpactReport report = road(root);
  EXPECT_TRUE(report.empty);
  EXPECT_TRUE(report.changed_files.empty());
  EXPECT_FALSE(report.tests_known);
  // The report is named after the last component of the root path.
  EXPECT_EQ(report.name, std::filesystem::path(root).filename().string());
  EXPECT_FALSE(report.range);
  EXPECT_EQ(report.budget_tokens, kDefaultImpactBudget);
}

TEST_F(ImpactAnalysis, ChangedAndUntrackedFilesSplit) {
  GitRepo repo;
  repo.write("a.py", "def f():\n    return 1\n");
  repo.commit("first");
  repo.write("a.py", "def f():\n    return 2\n");
  // Written after the only commit, b.py is unknown to Git, so it belongs in the untracked list and
  // must not show up among the changed files.
  repo.write("b.py", "y = 2\n");
  ImpactReport report = road(canonical(repo.path()));
  EXPECT_EQ(report.changed_files, (std::vector<std::string>{"a.py"}));
  EXPECT_EQ(report.untracked_files, (std::vector<std::string>{"b.py"}));
  EXPECT_TRUE(report.limits.empty());
}

TEST_F(ImpactAnalysis, LockfileOnlyChangeIsNotEmpty) {
  GitRepo repo;
  repo.write("package.json", "{\"name\": \"x\"}\n");
  repo.write("package-lock.json", "{\"lockfileVersion\": 2}\n");
  repo.commit("first");
  repo.write("package-lock.json", "{\"lockfileVersion\": 3}\n");
  // A second commit is needed for HEAD~1 to exist.
  repo.commit("bump");
  ImpactReport report = road(canonical(repo.path()), "HEAD~1..HEAD");
  EXPECT_EQ(report.lockfile_changes, (std::vector<std::string>{"package-lock.json"}));
  // The lockfile goes into a list of its own, and that list alone has to keep the report from
  // counting as empty.
  EXPECT_FALSE(report.empty);
  EXPECT_EQ(report.range, "HEAD~1..HEAD");
}

TEST_F(ImpactAnalysis, TestsKnownFromTestFragmentsOrLinks) {
  GitRepo repo;
  repo.write("shop.py", "def total(items):\n    return sum(items)\n");
  repo.write("tests/test_shop.py", "from shop import total\n\ndef test_total():\n    assert total([]) == 0\n");
  repo.commit("first");
  // Only the code under test is edited. The test file stays as committed, so tests must be
  // recognised without being part of the change.
  repo.write("shop.py", "def total(items):\n    return sum(items) + 0\n");
  EXPECT_TRUE(road(canonical(repo.path())).tests_known);
}

TEST_F(ImpactAnalysis, LimitsLeaveOutFragmentLimit) {
  GitRepo repo;
  repo.commit("empty");
  std::string root = canonical(repo.path());
  pipeline::ScoredState state = empty_state(root);
  // Neither of these two limits reaches the report, and they do not stop it from counting as
  // empty.
  state.budget->record_limit(LimitReason::FragmentLimit);
  state.budget->record_limit(LimitReason::EdgeLimit);
  ImpactReport report = analyse(state, std::nullopt, std::nullopt, platform::now());
  EXPECT_TRUE(report.limits.empty());
  EXPECT_TRUE(report.empty);

  pipeline::ScoredState limited = empty_state(root);
  // Changed files are absolute here while the budget names limited files relative to the root, so
  // the two forms have to be matched before a limit can be tied to the change.
  limited.changed_files = {root + "/big.py"};
  // The parse stage names limited files below the root.
  limited.budget->limit_file(LimitReason::FileTooLarge, "big.py");
  // No changed file has this path, so NonUtf8Content is missing from the report even though it is
  // recorded on the budget below.
  limited.budget->limit_file(LimitReason::NonUtf8Content, "elsewhere.py");
  limited.budget->record_limit(LimitReason::FileTooLarge);
  limited.budget->record_limit(LimitReason::NonUtf8Content);
  ImpactReport partial = analyse(limited, std::nullopt, std::nullopt, platform::now());
  EXPECT_EQ(partial.limits, (std::vector<LimitReason>{LimitReason::FileTooLarge}));
  EXPECT_FALSE(partial.empty);
}

TEST_F(ImpactAnalysis, FailedListingAndCancelAreRecorded) {
  // Git cannot list files outside a repository. The analysis still returns a report and notes the
  // failure as ReadFailed.
  TempDir not_a_repo;
  pipeline::ScoredState state = empty_state(canonical(not_a_repo.path()));
  ImpactReport report = analyse(state, std::nullopt, std::nullopt, platform::now());
  EXPECT_EQ(report.limits, (std::vector<LimitReason>{LimitReason::ReadFailed}));

  GitRepo repo;
  repo.commit("empty");
  pipeline::ScoredState cancelled = empty_state(canonical(repo.path()));
  // The flag is set before the call, so the analysis finds itself cancelled from the start and
  // returns a report that says so.
  cancelled.budget->cancel_flag()->store(true);
  ImpactReport stopped = analyse(cancelled, std::nullopt, std::nullopt, platform::now());
  EXPECT_EQ(stopped.limits, (std::vector<LimitReason>{LimitReason::Cancelled}));
}

TEST_F(ImpactAnalysis, WithheldFilesCountPolicyAndSearchWithholdings) {
  GitRepo repo;
  repo.commit("empty");
  pipeline::ScoredState state = empty_state(canonical(repo.path()));
  // Two files excluded by policy and two noted paths add up to the four withheld files expected
  // below.
  state.policy_excluded_count = 2;
  state.budget->note_paths({".env", "secrets.pem"});
  ImpactReport report = analyse(state, std::nullopt, std::nullopt, platform::now());
  EXPECT_EQ(report.withheld_files, 4u);
}

TEST_F(ImpactAnalysis, TestLinksFirstTestPerFileOverTestEdges) {
  using graph::EdgeCategory;
  using graph::testing::edge;
  using graph::testing::fid;
  // A repository kept below a "test" directory: only the paths inside it decide.
  const std::string root = "/work/test/r";
  std::vector<types::FragmentId> ids = {fid(root + "/src/a.py"), fid(root + "/src/b.py"),
                                        fid(root + "/tests/test_a.py"), fid(root + "/tests/test_b.py")};
  pipeline::ScoredState state = empty_state(root);
  // Edges name positions in ids. Source a has edges from both tests and keeps the first, test_a.
  // Source b gets test_b although that edge runs from source to test. An edge between two tests
  // (2, 3) or two sources (0, 1) gives no link. The semantic edge (1, 2) must not count either, or
  // b could be linked to test_a.
  state.score.graph = graph::testing::graph_of(
      ids, {edge(2, 0, 1.0, EdgeCategory::TestEdge), edge(3, 0, 1.0, EdgeCategory::TestEdge),
            edge(1, 3, 1.0, EdgeCategory::TestEdge), edge(2, 3, 1.0, EdgeCategory::TestEdge),
            edge(0, 1, 1.0, EdgeCategory::TestEdge), edge(1, 2, 1.0, EdgeCategory::Semantic)});
  auto links = test_links(state);
  EXPECT_EQ(links, (std::unordered_map<std::string, std::string>{{root + "/src/a.py", root + "/tests/test_a.py"},
                                                                  {root + "/src/b.py", root + "/tests/test_b.py"}}));

  // The graph is unchanged, so the empty map that follows comes from the cancelled budget alone.
  state.budget->cancel_flag()->store(true);
  EXPECT_TRUE(test_links(state).empty());
  EXPECT_EQ(state.budget->reasons(), (std::set<LimitReason>{LimitReason::Cancelled}));
}

TEST_F(ImpactAnalysis, FileIndexStopsWithTheRun) {
  pipeline::ScoredState state = empty_state("/r");
  for (const char* path : {"/r/a.py", "/r/b.py"}) {
    types::Fragment fragment;
    fragment.id = types::fragment_id(make_shared_text(path), 1, 2);
    state.fragments.push_back(fragment);
  }
  resource::BudgetScope scope(state.budget);
  AnalysisContext live;
  // The context holds a pointer to the state, not a copy, so the state must outlive it, and a
  // later cancel is visible through it.
  live.state = &state;
  index_files(live, state.fragments);
  EXPECT_EQ(live.file_fragments.size(), 2u);

  state.budget->cancel_flag()->store(true);
  // A fresh context is used so that entries from the first indexing cannot hide whether the second
  // one stopped.
  AnalysisContext stopped;
  stopped.state = &state;
  index_files(stopped, state.fragments);
  EXPECT_TRUE(stopped.file_fragments.empty());
  EXPECT_EQ(state.budget->reasons(), (std::set<LimitReason>{LimitReason::Cancelled}));
}

TEST_F(ImpactAnalysis, KnownFilesAndPathUniverse) {
  GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("go.mod", "module x\n");
  repo.write("web/package.json", "{}\n");
  repo.commit("first");
  repo.write("notes.txt", "untracked\n");
  // Matches the pattern in .gitignore and so is absent from the known files, unlike the untracked
  // notes.txt.
  repo.write("debug.log", "ignored\n");
  std::string root = canonical(repo.path());
  pipeline::ScoredState state = empty_state(root);
  types::Fragment outside;
  // This path lies outside the root and therefore keeps its absolute form among the otherwise
  // relative known files.
  outside.id = types::fragment_id(make_shared_text("/elsewhere/x.py"), 1, 1);
  state.fragments = {outside};
  state.deleted_files = {"gone.py"};
  // Pairs the old name with the new one. The path universe gains the old name and the deleted
  // file, neither of which is on disk. It does not gain new.py, which no listing found here.
  state.renamed_files = {{"old.py", "new.py"}};
  std::set<std::string> known = known_files(state);
  EXPECT_EQ(known, (std::set<std::string>{".gitignore", "/elsewhere/x.py", "go.mod", "notes.txt", "web/package.json"}));
  EXPECT_EQ(package_roots(known), (std::set<std::string>{"", "web"}));
  std::set<std::string> universe = path_universe(known, state);
  EXPECT_TRUE(universe.contains("gone.py") && universe.contains("old.py"));
  EXPECT_FALSE(universe.contains("new.py"));
}

TEST_F(ImpactAnalysis, StopInTheLoopKeepsEarlierDefinitions) {
  GitRepo repo;
  repo.commit("empty");
  std::string root = canonical(repo.path());
  // Set before the budget is built below, and kept until the test ends. With a single poll
  // allowed, the deadline falls between the two definitions.
  test_support::ScopedEnv polls("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "1");
  pipeline::ScoredState state = empty_state(root);
  state.budget = resource::RunBudget::from_timeout(60);
  for (uint32_t start : {1u, 10u}) {
    types::Fragment f;
    f.id = types::fragment_id(make_shared_text(root + "/a.py"), start, start + 2);
    f.content = make_shared_text("def f():\n    x = 1  # new\n");
    f.kind = types::FragmentKind::Function;
    f.symbol = "f" + std::to_string(start);
    state.fragments.push_back(f);
    state.core_ids.insert(f.id);
    // Old and new line differ only in the comment, which is what makes the definition layout-only.
    change_class::ChangeRun run = change_class::run_of_lines("a.py", {"    x = 1  # old"}, {"    x = 1  # new"});
    run.new_start = start + 1;
    state.diff_files.push_back(run);
  }
  ImpactReport report = analyse(state, std::nullopt, std::nullopt, platform::now());
  // Both definitions would qualify, but only the first was reached before the stop. Its result is
  // kept and the deadline is reported next to it.
  EXPECT_EQ(report.layout_only, (std::vector<std::string>{"a.py::f1 (1-3)"}));
  EXPECT_EQ(report.limits, (std::vector<LimitReason>{LimitReason::Deadline}));
}

TEST_F(ImpactAnalysis, SortChangedByCallersCommitsPathAndLinesText) {
  auto def = [](std::string path, std::string lines, size_t callers, uint64_t commits) {
    ChangedDefinition d;
    d.path = std::move(path);
    d.lines = std::move(lines);
    // Only the number of callers matters for the order, so default entries are enough.
    d.callers.resize(callers);
    d.commits = commits;
    return d;
  };
  std::vector<ChangedDefinition> changed = {def("b.py", "20-30", 1, 0), def("b.py", "100-120", 1, 0),
                                            def("a.py", "1-2", 1, 0), def("z.py", "1-2", 1, 4),
                                            def("z.py", "1-2", 3, 0)};
  sort_changed(changed);
  std::vector<std::string> order;
  for (const ChangedDefinition& d : changed) order.push_back(d.path + ":" + d.lines);
  // More callers come first, then more commits, then path and lines. Lines are compared as text,
  // which puts "100-120" before "20-30". The two z.py entries look alike in this list, so the
  // check after it confirms that three callers beat four commits.
  EXPECT_EQ(order, (std::vector<std::string>{"z.py:1-2", "z.py:1-2", "a.py:1-2", "b.py:100-120", "b.py:20-30"}));
  EXPECT_EQ(changed[0].callers.size(), 3u);
}

}  // namespace
}  // namespace tavolin::impact
