/*
 * Runs compute_scored_state over small git repositories built for the test and checks the
 * ScoredState it returns. ShopRepo builds the usual repository, request_for turns its root into a
 * request, and the result carries fragments, scores, needs and timings next to the budget that
 * records which limits were hit. Overrides reach a run through TAVOLIN_ environment variables, so
 * they have to be in place before the call; ScopedEnv ties them to a block. The last tests compare
 * runs made one after another with runs on several threads, and cancel a run while a fake git
 * hangs.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "git_fixture.hpp"
#include "pipeline/driver.hpp"
#include "platform/canonical_path.hpp"
#include "scoped_env.hpp"

namespace tavolin::pipeline {
namespace {

using resource::LimitReason;
using test_support::ScopedEnv;
using testing::GitRepo;

constexpr const char* kCompute =
    "def compute_total(items):\n"
    "    total = 0\n"
    "    for item in items:\n"
    "        total += price_of(item)\n"
    "    return total\n";
constexpr const char* kPrices =
    "def price_of(item):\n"
    "    return item.price\n";
constexpr const char* kTest =
    "from shop import compute_total\n\n"
    "def test_compute_total():\n"
    "    assert compute_total([]) == 0\n";

// A small shop with one commit on top that changes compute_total.
struct ShopRepo {
  GitRepo git;
  // Initialised from git, so it must stay declared after it. The canonical form is needed because
  // the tests compare reported paths with root + "/shop.py" as plain strings.
  std::string root = platform::canonicalize_without_verbatim_prefix(git.path()).value();

  // The variant makes the changed line differ between repositories: 0 writes "total = 1" and 4
  // writes "total = 5".
  explicit ShopRepo(int variant = 0) {
    git.write("shop.py", kCompute);
    git.write("prices.py", kPrices);
    git.write("test_shop.py", kTest);
    git.write("README.md", "# Shop\n\nThe shop adds prices with compute_total.\n");
    git.commit("first");
    std::string changed = kCompute;
    // The 9 is the length of "total = 0", so the whole assignment is replaced and the rest of
    // kCompute stays as committed first.
    changed.replace(changed.find("total = 0"), 9, "total = " + std::to_string(variant + 1));
    git.write("shop.py", changed);
    git.commit("Start compute_total from the opening balance");
  }
};

// The default range covers just the top commit. Tests pass an empty range to ask for the working
// tree, or overwrite request.target afterwards.
ScoredRequest request_for(const std::string& root, const std::string& range = "HEAD~1..HEAD") {
  ScoredRequest request;
  request.repo_root = root;
  request.target = RunTarget::range(range);
  request.timeout_secs = 60;
  return request;
}

class PipelineDriver : public ::testing::Test {
 protected:
  // An override left in the caller's environment could change the default knobs and limits
  // compared below, and would add a name to the message that the strict mode test expects word for
  // word.
  void SetUp() override { test_support::clear_tavolin_variables(); }
};

TEST_F(PipelineDriver, ScoresAOneCommitRange) {
  ShopRepo repo;
  ASSERT_EQ(resource::current_budget(), nullptr);
  // Kept for the last check: a run may install its own budget and timeout on this thread, but must
  // put back what it found.
  const uint64_t timeout_before = resource::request_timeout();
  auto computed = compute_scored_state(request_for(repo.root));
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  const ScoredState& state = *computed;

  EXPECT_EQ(state.root, repo.root);
  EXPECT_EQ(state.budget->history_head(), repo.git.head());
  // Changed files are absolute paths, while the change classes at the same index use paths
  // relative to the root.
  EXPECT_EQ(state.changed_files, std::vector<std::string>{repo.root + "/shop.py"});
  ASSERT_EQ(state.change_classes.size(), state.changed_files.size());
  EXPECT_EQ(state.change_classes[0].path, "shop.py");
  EXPECT_EQ(state.commit_message, "Start compute_total from the opening balance");
  // The range was written as HEAD~1..HEAD; the state must hold the resolved commit ids instead,
  // which still mean the same commits after HEAD moves.
  EXPECT_EQ(state.range_text, testing::trimmed(repo.git.git("rev-parse HEAD~1")) + ".." + repo.git.head());
  ASSERT_FALSE(state.core_ids.empty());
  // Excerpts may only belong to core fragments. The loop also passes when there are no excerpts.
  for (const auto& [id, excerpt] : state.excerpts) EXPECT_TRUE(state.core_ids.contains(id));
  ASSERT_FALSE(state.fragments.empty());
  // The changed file's fragments come ahead of those from discovered files.
  EXPECT_EQ(state.fragments[0].id.path_view(), repo.root + "/shop.py");
  for (const types::Fragment& f : state.fragments) EXPECT_GT(f.token_count, 0u);
  EXPECT_FALSE(state.score.scores.empty());
  EXPECT_FALSE(state.overlap_seed_weights.empty());
  EXPECT_FALSE(state.needs.empty());
  EXPECT_FALSE(state.diff_files.empty());
  // The request names neither a mode nor an alpha, so these are the defaults.
  EXPECT_EQ(state.knobs.mode, scoring::ScoringMode::Ego);
  EXPECT_EQ(state.knobs.ppr_alpha, 0.6);
  EXPECT_GT(state.budget->counters().candidate_files, 0u);
  EXPECT_GT(state.header_tokens, 24u);
  EXPECT_EQ(state.header_tokens, header_token_cost(state));
  for (double ms : {state.parse_changed_ms, state.universe_walk_ms, state.discovery_ms, state.parse_discovered_ms,
                    state.tokenization_ms, state.graph_build_ms, state.scoring_ms})
    EXPECT_GE(ms, 0.0);
  // The test file names compute_total: discovery brings it in.
  EXPECT_TRUE(state.discovered_sources.contains(repo.root + "/test_shop.py"));

  // The budget is no longer installed on the thread, yet state.budget is still readable: the state
  // keeps its own handle to it.
  EXPECT_EQ(resource::current_budget(), nullptr);
  EXPECT_EQ(resource::request_timeout(), timeout_before);
}

TEST_F(PipelineDriver, NotARepositoryIsReportedBeforeAlpha) {
  testing::TempDir plain;
  ScoredRequest request = request_for(plain.path());
  // This alpha would be refused as well, so getting the git error shows that the repository is
  // checked first.
  request.alpha = 1e20;
  auto computed = compute_scored_state(request);
  ASSERT_FALSE(computed.ok());
  ASSERT_NE(computed.error().git_error(), nullptr);
  EXPECT_EQ(computed.error().git_error()->kind(), git::GitError::Kind::NotARepo);
  EXPECT_TRUE(computed.error().message().starts_with("not a git repository: ")) << computed.error().message();
  EXPECT_EQ(resource::current_budget(), nullptr);
}

TEST_F(PipelineDriver, AlphaOutsideTheOpenUnitInterval) {
  ShopRepo repo;
  // The message prints plain decimals: 1e20 appears with all its digits rather than an exponent,
  // and 0.0000001 - 1 as -0.9999999. NaN needs its own case because ordered comparisons with it
  // are false, so a test such as "alpha <= 0 or alpha >= 1" would let it through.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"}, {1.0, "1"}, {-0.5, "-0.5"}, {std::nan(""), "NaN"}, {1e20, "100000000000000000000"},
      {INFINITY, "inf"}, {-INFINITY, "-inf"}, {0.0000001 - 1, "-0.9999999"},
  };
  for (const auto& [alpha, text] : cases) {
    ScoredRequest request = request_for(repo.root);
    request.alpha = alpha;
    auto computed = compute_scored_state(request);
    ASSERT_FALSE(computed.ok()) << text;
    EXPECT_EQ(computed.error().message(), std::string("alpha must be in (0, 1), got ") + text);
  }
  // No failure means the value is accepted. Both ends are excluded, but a value just above 0
  // passes.
  EXPECT_EQ(alpha_failure(0.6), std::nullopt);
  EXPECT_EQ(alpha_failure(0.0000001), std::nullopt);
}

TEST_F(PipelineDriver, StrictModeRefusesUndeclaredOverrides) {
  ShopRepo repo;
  ScopedEnv strict("TAVOLIN_EVAL_STRICT", "1");
  // Set in the opposite order to the one expected in the message, which lists the names sorted.
  // TAVOLIN_SCORING is a declared parameter and must not be listed.
  ScopedEnv foo("TAVOLIN_FOO", "1");
  ScopedEnv bar("TAVOLIN_BAR", "x");
  ScopedEnv declared("TAVOLIN_SCORING", "ego");
  auto computed = compute_scored_state(request_for(repo.root));
  ASSERT_FALSE(computed.ok());
  EXPECT_EQ(computed.error().message(),
            "TAVOLIN_EVAL_STRICT=1: undeclared TAVOLIN_* overrides in the environment: TAVOLIN_BAR, TAVOLIN_FOO. "
            "A strict run records every parameter it consumes; unset these or declare them in effective_config");
  EXPECT_EQ(resource::current_budget(), nullptr);
  // The two undeclared variables are still set here, and the run succeeds: "true" does not switch
  // strict mode on as "1" does.
  ScopedEnv loose("TAVOLIN_EVAL_STRICT", "true");
  EXPECT_TRUE(compute_scored_state(request_for(repo.root)).ok());
}

TEST_F(PipelineDriver, LockfileOnlyRangeGivesTheEmptyState) {
  GitRepo git;
  const std::string root = platform::canonicalize_without_verbatim_prefix(git.path()).value();
  git.write("app.py", "print('hi')\n");
  git.write("package-lock.json", "{\"lockfileVersion\": 2}\n");
  git.commit("first");
  // Only the lockfile differs between the two commits, so after lockfiles are set aside no change
  // is left to score.
  git.write("package-lock.json", "{\"lockfileVersion\": 3}\n");
  git.commit("bump the lock");
  ScoredRequest request = request_for(root);
  // Asks for a mode other than the default, so that the check below can tell that the empty state
  // reports Ego whatever was requested.
  request.scoring_mode = scoring::ScoringMode::Ppr;
  auto computed = compute_scored_state(request);
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  const ScoredState& state = *computed;
  EXPECT_TRUE(state.fragments.empty());
  EXPECT_TRUE(state.core_ids.empty());
  EXPECT_TRUE(state.needs.empty());
  EXPECT_TRUE(state.score.scores.empty());
  EXPECT_TRUE(state.revisions.empty());
  EXPECT_EQ(state.lockfile_changes, std::vector<std::string>{"package-lock.json"});
  EXPECT_EQ(state.knobs.mode, scoring::ScoringMode::Ego);
  EXPECT_EQ(state.commit_count, 0u);
  // Compared with exact zero, not a small bound: the empty state leaves its timings untouched.
  for (double ms : {state.pre_phase_ms, state.parse_changed_ms, state.universe_walk_ms, state.discovery_ms,
                    state.parse_discovered_ms, state.tokenization_ms, state.graph_build_ms, state.scoring_ms})
    EXPECT_EQ(ms, 0.0);
  // Even without anything to score, the range is resolved and the header cost computed, so a
  // caller can still describe the change.
  EXPECT_EQ(state.range_text, testing::trimmed(git.git("rev-parse HEAD~1")) + ".." + git.head());
  EXPECT_EQ(state.header_tokens, header_token_cost(state));
  EXPECT_EQ(state.change_classes.size(), state.changed_files.size());
}

TEST_F(PipelineDriver, DeadlineAtTheUniverseWalkStillScoresTheChange) {
  ShopRepo repo;
  // With a countdown of 0 the deadline counts as passed from the first poll, so no real time has
  // to run out.
  ScopedEnv polls("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "0");
  auto computed = compute_scored_state(request_for(repo.root));
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  const ScoredState& state = *computed;
  const std::set<LimitReason> reasons = state.budget->reasons();
  EXPECT_TRUE(reasons.contains(LimitReason::Deadline));
  EXPECT_TRUE(reasons.contains(LimitReason::DiscoveryTruncated));
  // The walk gave no candidates and nothing was discovered, but the changed file is still parsed
  // and scored. A deadline costs context, not the change itself.
  EXPECT_EQ(state.budget->counters().candidate_files, 0u);
  EXPECT_TRUE(state.discovered_sources.empty());
  ASSERT_FALSE(state.fragments.empty());
  for (const types::Fragment& f : state.fragments) EXPECT_EQ(f.id.path_view(), repo.root + "/shop.py");
  EXPECT_FALSE(state.core_ids.empty());
}

// A stop at each of the run's polls in turn, on a pool of two threads so that
// the discovered files' parse polls between batches of two: a run whose stop
// cut the parse short scores the changed file alone, not the discovered files
// of the batches parsed before the stop.
TEST_F(PipelineDriver, AStopThatCutsTheParseShortScoresTheChangedFileAlone) {
  ShopRepo repo;
  // Eight files that use compute_total give discovery enough to parse for several batches of two.
  for (int i = 0; i < 8; ++i)
    repo.git.write("use_" + std::to_string(i) + ".py",
                   "from shop import compute_total\n\ndef use_" + std::to_string(i) +
                       "(items):\n    return compute_total(items)\n");
  repo.git.commit("Add the users of compute_total");
  // The top commit touches shop.py alone, so the use_ files can only enter through discovery.
  repo.git.write("shop.py", std::string(kCompute) + "\n# opening balance\n");
  repo.git.commit("Note the opening balance");
  tbb::task_arena two(2);
  // Runs once in the two-thread arena. Without a poll count the variable is not set and the run
  // goes to its end; with one, the countdown lasts for this run only, since the ScopedEnv dies
  // with the call.
  auto run = [&](std::optional<int> polls) {
    std::optional<ScopedEnv> countdown;
    const std::string count = polls ? std::to_string(*polls) : "";
    if (polls) countdown.emplace("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", count.c_str());
    std::optional<RunResult<ScoredState>> computed;
    two.execute([&] { computed.emplace(compute_scored_state(request_for(repo.root))); });
    return std::move(*computed);
  };
  auto full = run(std::nullopt);
  ASSERT_TRUE(full.ok()) << full.error().message();
  // The count of an uninterrupted run is the yardstick for telling whether a stop cut the parse
  // short. More than four leaves at least four files beside the changed one, which is two batches.
  const uint64_t all_parsed = full->budget->counters().parsed_files;
  ASSERT_GT(all_parsed, 4u);
  size_t cut_with_discovered_batches = 0;
  for (int polls = 0; polls < 200; ++polls) {
    auto computed = run(polls);
    ASSERT_TRUE(computed.ok()) << computed.error().message();
    // The countdown outlasted the run, so larger counts would not stop it either. The bound of 200
    // only keeps the loop finite.
    if (!computed->budget->reasons().contains(LimitReason::Deadline)) break;
    const uint64_t parsed = computed->budget->counters().parsed_files;
    // Stops after the parse are not the subject here. If the full run parsed 12 files, a stop at
    // 12 is skipped, one at 5 is checked and counted, and one at 1 is checked but not counted, as
    // only the changed file had been parsed.
    if (parsed >= all_parsed) continue;
    if (parsed > 1) ++cut_with_discovered_batches;
    EXPECT_FALSE(computed->core_ids.empty()) << polls;
    for (const types::Fragment& f : computed->fragments) EXPECT_EQ(f.id.path_view(), repo.root + "/shop.py") << polls;
  }
  // Without this the test could pass with no stop ever landing between two batches of discovered
  // files.
  EXPECT_GT(cut_with_discovered_batches, 0u);
}

TEST_F(PipelineDriver, CandidatesAreCappedInListingOrder) {
  ShopRepo repo;
  // Even with the changed file left out, the shop has three more files, so a cap of 2 takes
  // effect.
  ScopedEnv cap("TAVOLIN_MAX_CANDIDATE_FILES", "2");
  auto computed = compute_scored_state(request_for(repo.root));
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  EXPECT_EQ(computed->budget->counters().candidate_files, 2u);
  EXPECT_TRUE(computed->budget->reasons().contains(LimitReason::CandidateLimit));
}

TEST_F(PipelineDriver, NeedCapFromTheEnvironment) {
  ShopRepo repo;
  ScopedEnv cap("TAVOLIN_MAX_NEEDS", "1");
  auto computed = compute_scored_state(request_for(repo.root));
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  EXPECT_EQ(computed->needs.size(), 1u);
  // The recorded reason shows that needs were dropped; a change with a single need would give the
  // same size without it.
  EXPECT_TRUE(computed->budget->reasons().contains(LimitReason::NeedLimit));
}

TEST_F(PipelineDriver, ScoringModeAndAlphaReachTheKnobs) {
  ShopRepo repo;
  ScoredRequest request = request_for(repo.root);
  request.scoring_mode = scoring::ScoringMode::Ppr;
  // Neither value is a default, and the alpha is compared exactly because it is passed through
  // without arithmetic.
  request.alpha = 0.3;
  auto computed = compute_scored_state(request);
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  EXPECT_EQ(computed->knobs.mode, scoring::ScoringMode::Ppr);
  EXPECT_EQ(computed->knobs.ppr_alpha, 0.3);
  EXPECT_EQ(computed->provenance_input.effective_config.scoring, "ppr");
}

TEST_F(PipelineDriver, WorkingTreeAndSingleRevisionHeadsDefaultToHead) {
  ShopRepo repo;
  // Left uncommitted, together with the new file below, so that the working tree differs from HEAD
  // in one tracked and one untracked file.
  repo.git.write("shop.py", std::string(kCompute) + "\n\ndef extra():\n    return compute_total([])\n");
  repo.git.write("fresh.py", "def fresh():\n    return 1\n");
  // An empty range compares the working tree. There is then no range text, and the history is read
  // from HEAD.
  auto working = compute_scored_state(request_for(repo.root, ""));
  ASSERT_TRUE(working.ok()) << working.error().message();
  EXPECT_EQ(working->budget->history_head(), repo.git.head());
  EXPECT_EQ(working->range_text, std::nullopt);
  EXPECT_EQ(working->untracked_files, std::vector<std::string>{repo.root + "/fresh.py"});
}

TEST_F(PipelineDriver, SymbolTargetScoresTheDefinition) {
  ShopRepo repo;
  ScoredRequest request = request_for(repo.root);
  // Replaces the range target. The top commit does not touch prices.py, so its appearance in
  // changed_files comes from looking up the definition.
  request.target = RunTarget::symbol("price_of");
  auto computed = compute_scored_state(request);
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  EXPECT_EQ(computed->changed_files, std::vector<std::string>{repo.root + "/prices.py"});
  EXPECT_EQ(computed->range_text, std::nullopt);
  EXPECT_FALSE(computed->core_ids.empty());
}

TEST_F(PipelineDriver, SignalIdentifiersTakeTheCommitMessagesUnlessSwitchedOff) {
  ShopRepo repo;
  ChangeSet changes;
  changes.diff_text = make_shared_text("+    total = opening_balance\n");
  changes.commit_messages = {"Mention zebra_crossing"};
  EXPECT_TRUE(signal_identifiers(repo.root, changes).contains("zebra_crossing"));
  EXPECT_TRUE(signal_identifiers(repo.root, changes).contains("opening_balance"));
  // Only "1" switches the signal off; other values, even "0", leave it on.
  for (const char* kept_in : {"0", "yes"}) {
    ScopedEnv value("TAVOLIN_NO_COMMIT_SIGNAL", kept_in);
    EXPECT_TRUE(signal_identifiers(repo.root, changes).contains("zebra_crossing")) << kept_in;
  }
  {
    ScopedEnv off("TAVOLIN_NO_COMMIT_SIGNAL", "1");
    EXPECT_FALSE(signal_identifiers(repo.root, changes).contains("zebra_crossing"));
  }
  changes.commit_messages.clear();
  EXPECT_EQ(signal_identifiers(repo.root, changes), (std::unordered_set<std::string>{"total", "opening_balance"}));
  // With no messages given, the head revision is the fallback source. The diff text lacks
  // compute_total, so the name can only come from that commit.
  changes.head_revision = repo.git.head();
  EXPECT_TRUE(signal_identifiers(repo.root, changes).contains("compute_total"));  // the head commit's message
}

// The documents' terms are lower-cased: so are the signal's, from the diff and
// the messages alike, with the full Unicode rule.
TEST_F(PipelineDriver, SignalIdentifiersAreLowerCased) {
  ShopRepo repo;
  ChangeSet changes;
  // The capital sigma at the end of the word must become the final form ς, which depends on its
  // position; mapping one character at a time would give σ and miss the document's term.
  changes.diff_text = make_shared_text("+    cfg = ParseConfig(Zeta_ΟΔΟΣ)\n");
  changes.commit_messages = {"Use HttpClient"};
  EXPECT_EQ(signal_identifiers(repo.root, changes),
            (std::unordered_set<std::string>{"cfg", "parseconfig", "zeta_οδος", "use", "httpclient"}));
}

// A file that only the commit message's capitalised name points to is found.
TEST_F(PipelineDriver, TheCommitSignalFindsAFileByACapitalisedName) {
  ShopRepo repo;
  // Committed before the range under test, and not mentioned by the next edit to shop.py, so the
  // diff gives no hint of it.
  repo.git.write("net.py", "class HttpClient:\n    pass\n");
  repo.git.commit("Add the client");
  repo.git.write("shop.py", std::string(kCompute) + "\n\ndef extra():\n    return 2\n");
  repo.git.commit("Fetch prices through HttpClient");
  auto computed = compute_scored_state(request_for(repo.root));
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  EXPECT_TRUE(computed->discovered_sources.contains(repo.root + "/net.py"));
}

// A stable text of what selection reads of a state.
std::string digest(const ScoredState& state) {
  std::string out;
  for (const types::Fragment& f : state.fragments) {
    out += std::string(f.id.path_view()) + ":" + std::to_string(f.id.start) + "-" + std::to_string(f.id.end) + " " +
           std::to_string(f.token_count);
    auto score = state.score.scores.find(f.id);
    // A fragment without a score prints none, which keeps it apart from one scored zero.
    // std::to_string gives six decimals, so 0.80645161 is written as 0.806452 and smaller
    // differences do not show.
    if (score != state.score.scores.end()) out += " " + std::to_string(score->second);
    out += "\n";
  }
  for (const utility::needs::Need& need : state.needs) out += need.kind + "/" + need.name + "\n";
  std::vector<types::FragmentId> core(state.core_ids.begin(), state.core_ids.end());
  // Sorted so that the text does not depend on the set's iteration order.
  std::sort(core.begin(), core.end());
  for (const types::FragmentId& id : core) out += "core " + std::to_string(id.start) + "\n";
  return out;
}

TEST_F(PipelineDriver, ConcurrentRequestsEqualSerialOnes) {
  std::vector<std::unique_ptr<ShopRepo>> repos;
  // Each repository has its own root and its own variant, and the paths are part of the digest, so
  // a result taken from another thread's request would not match.
  for (int i = 0; i < 5; ++i) repos.push_back(std::make_unique<ShopRepo>(i));
  std::vector<std::string> serial;
  for (const auto& repo : repos) {
    auto computed = compute_scored_state(request_for(repo->root));
    ASSERT_TRUE(computed.ok()) << computed.error().message();
    serial.push_back(digest(*computed));
  }
  std::vector<std::string> concurrent(repos.size());
  std::vector<bool> own_budget(repos.size(), false);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < repos.size(); ++i) {
    // The index is captured by value because the loop moves on while the thread runs; the rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      auto computed = compute_scored_state(request_for(repos[i]->root));
      // A failed run leaves its entry empty, which then differs from the serial digest.
      if (computed.ok()) concurrent[i] = digest(*computed);
      own_budget[i] = resource::current_budget() == nullptr;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < repos.size(); ++i) {
    EXPECT_EQ(concurrent[i], serial[i]) << i;
    EXPECT_TRUE(own_budget[i]) << i;
  }
}

// A git that hangs in the revision tree listing, writing the hanging process's id first.
// A git that hangs in the commands `pattern` matches and runs the real one otherwise.
std::string hanging_git_script(const std::string& pid_file, const std::string& pattern) {
  // "$*" joins the arguments into one string for the pattern to match. exec replaces the shell, so
  // the id written by $$ is that of the sleeping process itself, and in the other branch "$@"
  // passes the arguments to git unchanged.
  return "case \"$*\" in " + pattern + ") echo $$ > " + testing::shell_quote(pid_file) +
         "; exec sleep 600;; esac\nexec /usr/bin/git \"$@\"";
}

// A cancel while the revision is listed, or while the changed files' ignore
// rules are read (the check then counts every file ignored, so no code change
// is left): the child is killed, and the answer says it was cancelled.
TEST_F(PipelineDriver, CancelStopsTheRunAndKillsItsGitChild) {
  for (const char* pattern : {"*ls-tree*", "*tavolin/ignore*"}) {
    ShopRepo repo;
    testing::TempDir scratch;
    const std::string pid_file = scratch / "pid";
    testing::FakeGit git(hanging_git_script(pid_file, pattern));
    testing::PathOverride path(git.path(), true);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<RunResult<ScoredState>> result;
    std::thread request([&] {
      // The flag is installed on the thread that makes the request, before the run creates its
      // budget.
      resource::CancelFlagScope scope(flag);
      result.emplace(compute_scored_state(request_for(repo.root)));
    });
    // The shell creates the file before echo writes to it, so existence alone is not enough and
    // the size is checked too.
    while (!std::filesystem::exists(pid_file) || std::filesystem::file_size(pid_file) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream pid_stream(pid_file);
    pid_t pid = 0;
    pid_stream >> pid;
    ASSERT_GT(pid, 0) << pattern;
    // Set only after the child has reported its id, so the cancel arrives while the run is waiting
    // for git.
    flag->store(true);
    request.join();
    // A cancelled run still returns a state; the cancel shows in the budget's reasons, not as an
    // error.
    ASSERT_TRUE(result && result->ok()) << (result && !result->ok() ? result->error().message() : "");
    EXPECT_TRUE((*result)->budget->reasons().contains(LimitReason::Cancelled)) << pattern;
    // The child would sleep for ten minutes, so its absence now means that it was killed.
    EXPECT_TRUE(testing::process_gone(pid)) << pattern;
  }
}

}  // namespace
}  // namespace tavolin::pipeline
