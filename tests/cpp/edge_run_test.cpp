/*
 * Runs lists of scripted builders through run_builders and checks the whole result: nodes, edges,
 * statistics and what the budget has recorded. Fragments become a sorted table of distinct nodes,
 * the builders' maps are merged into edges between node numbers, and each node's edges are then
 * capped. The budget is shared by the test, the run and the builders, so a test can cancel it or
 * use it up beforehand and read its counters and reasons afterwards. Tests that depend on the
 * order of jobs run in a task arena with one thread.
 */
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <atomic>
#include <random>
#include <stdexcept>

#include "edge_test_support.hpp"
#include "edges/run.hpp"
#include "scoped_env.hpp"

namespace tavolin::edges {
namespace {

using resource::LimitReason;
using test_support::ScopedEnv;
using testing::fid;
using testing::fixed_builder;
using testing::fragment;
using testing::pair;
using testing::ScriptedBuilder;

// Lifts the other limits, so that a recorded reason can only come from the contributions or from
// cancelling.
resource::BudgetHandle budget_with_contribution_limit(uint64_t limit) {
  resource::ResourceLimits limits = resource::ResourceLimits::unlimited();
  limits.max_edge_contributions = limit;
  return resource::RunBudget::create(limits, resource::kUnlimited);
}

// Takes the pairs by value because the builders are moved out of them. The category is only a
// view, so its text must outlive the list; the callers pass string literals.
std::vector<RegisteredBuilder> run_list_of(std::vector<std::pair<std::string_view, BuilderPtr>> builders) {
  std::vector<RegisteredBuilder> list;
  for (auto& [category, builder] : builders) list.push_back({category, std::move(builder)});
  return list;
}

// A builder that counts its calls and sees which budget is current.
BuilderPtr probe(std::atomic<int>& calls, std::atomic<bool>& saw_budget, resource::RunBudget* expected) {
  // Both atomics are captured by reference and must outlive the run. The flag starts as true and
  // is only ever cleared, so one call under a wrong budget is enough to fail the test, on
  // whichever thread it happens.
  return std::make_unique<ScriptedBuilder>("probe", [&calls, &saw_budget, expected](auto, Root) {
    ++calls;
    if (resource::current_budget().get() != expected) saw_budget = false;
    return EdgeMap{};
  });
}

TEST(EdgeRun, NoFragmentsStillRunsEveryBuilder) {
  std::atomic<int> calls{0};
  std::atomic<bool> saw_budget{true};
  // The budget is passed to the run but never made current on this thread. The probes must still
  // find it as the current one, so the run has to install it around each builder.
  auto budget = resource::RunBudget::unbounded();
  std::vector<std::pair<std::string_view, BuilderPtr>> builders;
  builders.emplace_back("semantic", probe(calls, saw_budget, budget.get()));
  builders.emplace_back("history", probe(calls, saw_budget, budget.get()));
  graph::EdgeBuildResult result = run_builders(run_list_of(std::move(builders)), {}, std::nullopt, budget);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(saw_budget);
  EXPECT_EQ(resource::current_budget(), nullptr);  // the caller's slot is untouched
  EXPECT_TRUE(result.nodes.empty());
  EXPECT_TRUE(result.edges.empty());
  // The cap is reported even though there was nothing to cap.
  EXPECT_EQ(result.stats.max_edges_per_node, 64u);
  EXPECT_EQ(budget->counters().final_edges, 0u);
  ASSERT_EQ(result.stats.category_stats.size(), 2u);  // categories without edges are still reported
  // The statistics don't follow the run order: history comes first here although the semantic
  // builder was listed first.
  EXPECT_EQ(result.stats.category_stats[0].category, graph::EdgeCategory::History);
  EXPECT_EQ(result.stats.category_stats[0].edges, 0u);
}

TEST(EdgeRun, EqualFragmentsAreOneNodeAndStrangersAreDropped) {
  // Three fragments but two nodes: the repeated a.py collapses into one, and a.py gets number 0
  // although b.py was passed first.
  std::vector<types::Fragment> fragments = {fragment("b.py", 1, 2), fragment("a.py", 3, 4), fragment("a.py", 3, 4)};
  auto a = fid("a.py", 3, 4), b = fid("b.py", 1, 2), stranger = fid("c.py", 1, 1);
  std::vector<std::pair<std::string_view, BuilderPtr>> builders;
  // c.py is no fragment of this run. It stands once as target and once as source, and an edge is
  // dropped in both cases, whatever its weight.
  builders.emplace_back("semantic", fixed_builder("x", {pair(a, b, 0.5), pair(a, stranger, 0.9), pair(stranger, b, 0.9)}));
  auto budget = resource::RunBudget::unbounded();
  graph::EdgeBuildResult result = run_builders(run_list_of(std::move(builders)), fragments, std::nullopt, budget);
  EXPECT_EQ(result.nodes, (graph::NodeTable{a, b}));
  EXPECT_EQ(result.node_index.at(b), 1u);
  ASSERT_EQ(result.edges.size(), 1u);
  EXPECT_EQ(result.edges[0].source, 0u);
  EXPECT_EQ(result.edges[0].weight, 0.5);
  EXPECT_TRUE(result.edges[0].is_protected);
  EXPECT_EQ(budget->counters().final_edges, 1u);
  EXPECT_EQ(budget->counters().edge_contributions, 3u);  // the whole map is charged
}

// Takes the path as a text object rather than characters, so that a test can let several
// identifiers share one object or give equal paths separate ones.
types::Fragment fragment_of(const SharedText& path, uint32_t start, uint32_t end) {
  types::Fragment f;
  f.id = types::fragment_id(path, start, end);
  return f;
}

// Works out the expected table the plain way, by sorting all identifiers and removing repeats, and
// compares it with the table of the run. The first round uses the caller's order, the next two a
// shuffled one.
void expect_natural_order(std::vector<types::Fragment> fragments, const char* what) {
  // The fixed seed repeats the same shuffles in every test run, so a failing round can be
  // reproduced.
  std::mt19937 shuffle(7);
  for (int round = 0; round < 3; ++round) {
    graph::NodeTable expected;
    for (const types::Fragment& f : fragments) expected.push_back(f.id);
    std::sort(expected.begin(), expected.end());
    // std::unique removes only neighbours that are equal, so the sort has to come first.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    auto budget = resource::RunBudget::unbounded();
    // No builders are needed, since the nodes come from the fragments alone.
    graph::EdgeBuildResult result = run_builders({}, fragments, std::nullopt, budget);
    EXPECT_EQ(result.nodes, expected) << what << " " << round;
    // The index must be the exact inverse of the table: looking up the identifier at place n gives
    // n.
    for (uint32_t n = 0; n < expected.size(); ++n) EXPECT_EQ(result.node_index.at(expected[n]), n) << what;
    std::shuffle(fragments.begin(), fragments.end(), shuffle);
  }
}

// The nodes come in the natural order of identifiers however the fragments
// come: a file's fragments apart from each other or out of line order, or
// under path texts of their own that read the same.
TEST(EdgeRun, NodesInNaturalOrderWhateverTheFragmentOrder) {
  // A text object of its own, apart from the paths given as literals below. Both read "m/b.py" and
  // must end up as one file in the order.
  const SharedText shared = make_shared_text("m/b.py");
  std::vector<types::Fragment> few = {fragment("m/b.py", 9, 9), fragment("a.py", 5, 6), fragment("a.py", 1, 8),
                                      fragment("m/b.py", 1, 2), fragment("a.py", 1, 2), fragment("", 1, 1),
                                      fragment("a.py", 5, 6), fragment("m/a.py", 3, 3)};
  for (uint32_t start : {7, 3, 7}) few.push_back(fragment_of(shared, start, start));
  expect_natural_order(few, "few");

  // Hundreds of files, each a run of fragments out of line order (a
  // container before the ones inside it), some files split into two runs
  // and some paths under a second text of their own.
  std::vector<types::Fragment> many;
  // Counts down, so that the files don't arrive in the order of their numbers.
  for (int file = 599; file >= 0; --file) {
    // 600 runs share 450 names: file 451 becomes f1 again, with a second text object that reads
    // the same as the one for file 1.
    const SharedText path = make_shared_text("src/f" + std::to_string(file % 450) + ".go");
    const uint32_t base = file >= 450 ? 100 : 1;
    // For base 1 this gives 11-41, 1-31, 21-51 and 1-31 again. The line after adds 1-6, which
    // starts where its container starts and differs only in its end. Each run therefore has five
    // fragments and four distinct nodes.
    for (uint32_t start : {base + 10, base, base + 20, base}) many.push_back(fragment_of(path, start, start + 30));
    many.push_back(fragment_of(path, base, base + 5));
  }
  expect_natural_order(many, "many");
}

TEST(EdgeRun, CancelledBudgetGivesNodesWithoutEdges) {
  std::atomic<int> calls{0};
  std::atomic<bool> saw_budget{true};
  auto budget = resource::RunBudget::unbounded();
  // Cancelled before the run starts, so none of the three builders may be called. The nodes are
  // still made, because they don't depend on a builder.
  budget->cancel_flag()->store(true);
  std::vector<std::pair<std::string_view, BuilderPtr>> builders;
  for (int i = 0; i < 3; ++i) builders.emplace_back("semantic", probe(calls, saw_budget, budget.get()));
  std::vector<types::Fragment> fragments = {fragment("a.py", 1, 2)};
  graph::EdgeBuildResult result = run_builders(run_list_of(std::move(builders)), fragments, std::nullopt, budget);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(result.nodes.size(), 1u);
  EXPECT_TRUE(result.edges.empty());
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::Cancelled});
}

TEST(EdgeRun, ExceededContributionsStopLaterBuilders) {
  std::atomic<int> calls{0};
  std::atomic<bool> saw_budget{true};
  auto budget = budget_with_contribution_limit(5);
  // Six charged against a limit of five: the budget is used up before the run begins, and the
  // probe must not be started.
  budget->charge_edge_contributions(6);
  std::vector<std::pair<std::string_view, BuilderPtr>> builders;
  builders.emplace_back("semantic", probe(calls, saw_budget, budget.get()));
  run_builders(run_list_of(std::move(builders)), {}, std::nullopt, budget);
  EXPECT_EQ(calls, 0);
  // Skipping a builder records no reason by itself, and neither did the direct charge above.
  EXPECT_TRUE(budget->reasons().empty());
}

// Links the first fragment to every other one, polling every item.
BuilderPtr polling_builder() {
  return std::make_unique<ScriptedBuilder>("poller", [](std::span<const types::Fragment> fragments, Root) {
    EdgeMap map;
    // An interval of 1 makes the poll look at the budget on every item, so the place where it
    // stops can be given exactly.
    base::ContributionPoll poll(1);
    for (size_t i = 1; i < fragments.size(); ++i) {
      // Asked before the insert, so at item i the map holds i - 1 edges. With a limit of 10, item
      // 11 still passes with 10 edges, and item 12 sees 11 and breaks off.
      if (!poll.keep_going(i, map)) break;
      map.insert(fragments[0].id, fragments[i].id, 0.5);
    }
    return map;
  });
}

std::vector<types::Fragment> numbered_fragments(size_t count) {
  std::vector<types::Fragment> out;
  // Starting at 1000 keeps the numbers at four digits for the counts used here, so the text order
  // equals the numeric order and fragment i becomes node i. The cap test relies on this when it
  // compares target numbers.
  for (size_t i = 0; i < count; ++i) out.push_back(fragment("f" + std::to_string(1000 + i) + ".py", 1, 1));
  return out;
}

TEST(EdgeRun, ContributionLimitStopsPollingBuildersAndChargesTheRest) {
  std::vector<types::Fragment> fragments = numbered_fragments(100);
  auto budget = budget_with_contribution_limit(10);
  std::vector<std::pair<std::string_view, BuilderPtr>> builders;
  builders.emplace_back("semantic", polling_builder());
  graph::EdgeBuildResult result;
  tbb::task_arena(1).execute(
      [&] { result = run_builders(run_list_of(std::move(builders)), fragments, std::nullopt, budget); });
  EXPECT_EQ(result.stats.edges_before_cap, 11u);  // the poll after the 11th edge says stop
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::EdgeContributionLimit});
  // Running over the contribution limit is recorded as a reason but doesn't put the whole budget
  // into its stopped state.
  EXPECT_FALSE(budget->stopped());
  EXPECT_EQ(budget->counters().edge_contributions, 11u);  // charged once, by the builder itself

  // The second half uses a builder that never polls. Its 20 edges are charged only once it has
  // returned them, which is too late to cut them short, so they are kept and only the reason is
  // recorded.
  auto second = budget_with_contribution_limit(10);
  std::vector<std::pair<std::string_view, BuilderPtr>> plain;
  std::vector<testing::PairWeight> pairs;
  for (size_t i = 1; i < 21; ++i) pairs.push_back(pair(fragments[0].id, fragments[i].id, 0.5));
  plain.emplace_back("semantic", fixed_builder("plain", pairs));
  result = run_builders(run_list_of(std::move(plain)), fragments, std::nullopt, second);
  EXPECT_EQ(result.edges.size(), 20u);  // kept, though over the limit
  EXPECT_EQ(second->reasons(), std::set<LimitReason>{LimitReason::EdgeContributionLimit});
}

TEST(EdgeRun, SeventyTargetsAreCappedAtSixtyFour) {
  // One source and 70 possible targets, six more than the cap of 64.
  std::vector<types::Fragment> fragments = numbered_fragments(71);
  std::vector<testing::PairWeight> pairs;
  // Target 3 gets 0.1 and targets 4 to 70 rise from 0.204 to 0.27. By weight the six lightest are
  // target 3 and then 4 to 8.
  for (size_t i = 1; i < 71; ++i) pairs.push_back(pair(fragments[0].id, fragments[i].id, i <= 3 ? 0.1 : 0.2 + 0.001 * i));
  // Index 0 is target 1 and index 1 is target 2, as the loop above starts at 1. Target 3 keeps its
  // 0.1.
  pairs[0].weight = pairs[1].weight = 0.9;  // a tie: the smaller target number comes first
  std::vector<std::pair<std::string_view, BuilderPtr>> builders;
  builders.emplace_back("structural", fixed_builder("many", pairs));
  graph::EdgeBuildResult result =
      run_builders(run_list_of(std::move(builders)), fragments, std::nullopt, resource::RunBudget::unbounded());
  ASSERT_EQ(result.edges.size(), 64u);
  EXPECT_EQ(result.edges[0].target, 1u);
  EXPECT_EQ(result.edges[1].target, 2u);
  EXPECT_EQ(result.stats.capped_nodes, graph::NodeTable{fragments[0].id});
  EXPECT_EQ(result.stats.nodes_capped, 1u);
  // Counted before the cap, so it equals the 64 kept edges plus the 6 dropped ones.
  EXPECT_EQ(result.stats.edges_before_cap, 70u);
  EXPECT_EQ(result.stats.edges_dropped_by_cap, 6u);
  for (const graph::RawEdge& e : result.edges) EXPECT_NE(e.target, 3u);  // the light one is dropped
}

// Twelve builders with 400 random pairs each, two builders for every category. Pairs may repeat
// within a builder or across several, and may join a fragment to itself, which gives the merge
// real work.
std::vector<std::pair<std::string_view, BuilderPtr>> random_builders(const std::vector<types::Fragment>& fragments) {
  std::vector<std::pair<std::string_view, BuilderPtr>> builders;
  const char* categories[] = {"semantic", "structural", "config", "document", "similarity", "history"};
  // Seeded anew on each call, so two calls yield equal builders. The thread test needs this,
  // because a run takes its builders over and the second run must get a fresh but identical set.
  std::mt19937 rng(7);
  for (int b = 0; b < 12; ++b) {
    std::vector<testing::PairWeight> pairs;
    for (int e = 0; e < 400; ++e) {
      // Source and target are drawn in a fixed order, and the weight in a later statement, so the
      // sequence of random numbers doesn't depend on how a compiler orders call arguments.
      size_t s = rng() % fragments.size(), t = rng() % fragments.size();
      pairs.push_back(pair(fragments[s].id, fragments[t].id, (rng() % 1000) / 1000.0));
    }
    builders.emplace_back(categories[b % 6], fixed_builder("b" + std::to_string(b), pairs));
  }
  return builders;
}

TEST(EdgeRun, SameResultOnAnyNumberOfThreads) {
  std::vector<types::Fragment> fragments = numbered_fragments(60);
  // Everything but the thread count is the same in both runs: equal builders, the same fragments
  // and a new unbounded budget.
  auto run_on = [&](int threads) {
    graph::EdgeBuildResult result;
    tbb::task_arena(threads).execute([&] {
      result = run_builders(run_list_of(random_builders(fragments)), fragments, std::nullopt,
                            resource::RunBudget::unbounded());
    });
    return result;
  };
  graph::EdgeBuildResult one = run_on(1), many = run_on(8);
  // Must be an ASSERT, as the loop uses the first result's size to index the second.
  ASSERT_EQ(one.edges.size(), many.edges.size());
  for (size_t i = 0; i < one.edges.size(); ++i) {
    EXPECT_EQ(one.edges[i].source, many.edges[i].source);
    EXPECT_EQ(one.edges[i].target, many.edges[i].target);
    // Compared exactly, without tolerance: a merge whose arithmetic depended on which builder
    // finished first could differ in the last digits and would fail here.
    EXPECT_EQ(one.edges[i].weight, many.edges[i].weight);
    EXPECT_EQ(one.edges[i].category, many.edges[i].category);
    EXPECT_EQ(one.edges[i].is_protected, many.edges[i].is_protected);
  }
  EXPECT_EQ(one.stats.capped_nodes, many.stats.capped_nodes);
}

// A builder that throws ends the run with its error, on one thread as on
// many: no job is left waited for, and none starts after it on one thread.
TEST(EdgeRun, BuilderErrorEndsTheRun) {
  for (int threads : {1, 4}) {
    // The counter, the flag and the budget are made anew for each thread count and declared before
    // the run, as the probes write to the first two by reference.
    std::atomic<int> calls{0};
    std::atomic<bool> saw_budget{true};
    auto budget = resource::RunBudget::unbounded();
    std::vector<std::pair<std::string_view, BuilderPtr>> builders;
    builders.emplace_back("semantic", probe(calls, saw_budget, budget.get()));
    // The return type has to be written out: a lambda whose body only throws would be deduced as
    // returning void.
    builders.emplace_back("semantic", std::make_unique<ScriptedBuilder>("broken", [](auto, Root) -> EdgeMap {
      throw std::runtime_error("broken builder");
    }));
    for (int i = 0; i < 6; ++i) builders.emplace_back("structural", probe(calls, saw_budget, budget.get()));
    // Built outside the EXPECT_THROW, so that the expected exception can come only from the run.
    std::vector<RegisteredBuilder> list = run_list_of(std::move(builders));
    std::vector<types::Fragment> fragments = {fragment("a.py", 1, 1)};
    tbb::task_arena arena(threads);
    EXPECT_THROW(arena.execute([&] { run_builders(std::move(list), fragments, std::nullopt, budget); }),
                 std::runtime_error)
        << threads;
    // On one thread the count is exact: the first probe runs, the second builder throws, and the
    // six after it never start. With four threads some of those may already be running when the
    // error comes, so no number is asserted.
    if (threads == 1) {
      EXPECT_EQ(calls, 1);
    }
  }
}

TEST(EdgeRun, TraceWritesOneLinePerBuilderRun) {
  std::vector<types::Fragment> fragments = {fragment("a.py", 1, 1), fragment("b.py", 1, 1)};
  auto a = fragments[0].id, b = fragments[1].id;
  std::vector<std::pair<std::string_view, BuilderPtr>> builders;
  builders.emplace_back("semantic", fixed_builder("x", {}));
  // Its own category is sibling, but the trace line shows the name of its list, structural.
  builders.emplace_back("structural", fixed_builder("sibling", {pair(a, b, 0.1), pair(b, a, 0.1)}, "sibling"));
  // Has to be in place before the run starts, and is undone when the test ends.
  ScopedEnv trace("TAVOLIN_TRACE_BUILDERS", "");
  ::testing::internal::CaptureStderr();
  // One thread makes the lines come in run order, so the captured text can be compared as a whole.
  tbb::task_arena(1).execute([&] {
    run_builders(run_list_of(std::move(builders)), fragments, std::nullopt, resource::RunBudget::unbounded());
  });
  std::string lines = ::testing::internal::GetCapturedStderr();
  // The number in brackets is the place in the entire run list, not within its category: the only
  // structural builder is number 1.
  EXPECT_EQ(lines, "builder semantic[0]: 0.0s, 0 edges\nbuilder structural[1]: 0.0s, 2 edges\n");
}

TEST(EdgeRun, FallbackEdgesFilteredAgainstSemanticCoverage) {
  // Three code fragments marked as functions and one YAML fragment without such a kind, so that
  // the filter has both a covered target and one it must leave alone.
  std::vector<types::Fragment> fragments = {
      fragment("a.py", 1, 3, 0, types::FragmentKind::Function), fragment("b.py", 1, 3, 0, types::FragmentKind::Function),
      fragment("c.py", 1, 3, 0, types::FragmentKind::Function), fragment("d.yaml", 1, 3)};
  auto a = fragments[0].id, b = fragments[1].id, c = fragments[2].id, d = fragments[3].id;
  auto lists = [&](bool with_tags) {
    std::vector<std::pair<std::string_view, BuilderPtr>> builders;
    builders.emplace_back("semantic", fixed_builder("python", {pair(a, b, 0.5)}));
    if (with_tags)
      builders.emplace_back("semantic", fixed_builder("tags", {pair(a, b, 0.2), pair(a, c, 0.2), pair(a, d, 0.2)},
                                                      std::nullopt, true));
    builders.emplace_back("structural", fixed_builder("containment", {pair(c, d, 0.3)}));
    return run_list_of(std::move(builders));
  };
  graph::EdgeBuildResult result = run_builders(lists(true), fragments, std::nullopt, resource::RunBudget::unbounded());
  // a -> b is the python edge only; a -> c (c holds a definition of a covered kind) goes; a -> d (yaml) stays.
  ASSERT_EQ(result.stats.category_stats.size(), 2u);
  EXPECT_EQ(result.stats.category_stats[0].category, graph::EdgeCategory::Semantic);
  // The fallback offered three edges. a to b is already there from python and a to c is filtered
  // out, which leaves a to d beside the python edge.
  EXPECT_EQ(result.stats.category_stats[0].edges, 2u);  // python 1 + tags 1 after the filter
  // The two semantic edges plus containment's c to d: the filter touches only the fallback's edges
  // and runs before this count is taken.
  EXPECT_EQ(result.stats.edges_before_cap, 3u);
}

}  // namespace
}  // namespace tavolin::edges
