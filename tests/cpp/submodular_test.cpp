#include <gtest/gtest.h>

#include "interval/submodular.hpp"
#include "interval/utility_gain.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"
#include "selection_test_support.hpp"

namespace tavolin::interval {
namespace {

using test_support::make_fragment;
using types::Fragment;
using utility::needs::Need;

struct Case {
  std::vector<Fragment> fragments;
  types::FragmentIdSet core;
  types::FragmentIdMap<double> scores;
  std::vector<Need> needs;
  interval::PathFactors multipliers;
  FragmentMap excerpts;

  ObjectiveResult run(uint32_t budget, double tau) const {
    return select_submodular({fragments, core, scores, needs, budget, multipliers, tau, excerpts});
  }
};

std::vector<std::string> spans(const ObjectiveResult& r) {
  std::vector<std::string> out;
  for (const Fragment& f : r.selected)
    out.push_back(std::string(f.id.path_view()) + ":" + std::to_string(f.id.start));
  return out;
}

// `count` candidates in one directory, each mentioning its own need, all of
// equal gain; tokens as given.
Case independent_candidates(const std::vector<uint32_t>& tokens, double score) {
  Case c;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string name = "need_" + std::to_string(i);
    types::Fragment f = make_fragment({.path = "src/c" + std::to_string(i) + ".rs", .tokens = tokens[i]});
    f.identifiers.insert(name);
    c.scores[f.id] = score;
    c.needs.push_back({"definition", name, nullptr, 1.0});
    c.fragments.push_back(std::move(f));
  }
  return c;
}

TEST(Submodular, EmptyList) {
  const ObjectiveResult r = Case{}.run(1000, 0.05);
  EXPECT_EQ(r.stop_reason, 1);
  EXPECT_TRUE(r.selected.empty());
  EXPECT_EQ(r.objective_value, 0.0);
  EXPECT_EQ(r.used_tokens, 0u);
}

TEST(Submodular, CoreFillingTheBudgetEndsAtOnce) {
  Case c = independent_candidates({50}, 0.5);
  const Fragment core = make_fragment({.path = "src/core.rs", .tokens = 1000});
  c.fragments.push_back(core);
  c.core.insert(core.id);
  const ObjectiveResult r = c.run(1000, 0.05);
  EXPECT_EQ(spans(r), std::vector<std::string>{"src/core.rs:1"});
  EXPECT_EQ(r.greedy_iters, 0u);
  EXPECT_EQ(r.stop_reason, 2);
  EXPECT_EQ(r.used_tokens, 1000u);
}

TEST(Submodular, PerFileCapDefersToTheSecondPass) {
  Case c;
  const Fragment core = make_fragment({.path = "src/x.rs", .start = 1, .end = 100, .tokens = 1900});
  Fragment same_file = make_fragment({.path = "src/x.rs", .start = 200, .end = 210, .tokens = 150, .identifiers = {"alpha"}});
  Fragment other_file = make_fragment({.path = "src/y.rs", .start = 1, .end = 10, .tokens = 150, .identifiers = {"beta"}});
  c.fragments = {core, same_file, other_file};
  c.core = {core.id};
  c.scores = {{same_file.id, 0.9}, {other_file.id, 0.3}};
  c.needs = {{"definition", "alpha", nullptr, 1.0}, {"definition", "beta", nullptr, 1.0}};
  const ObjectiveResult r = c.run(8000, 0.01);
  EXPECT_EQ(spans(r), (std::vector<std::string>{"src/x.rs:1", "src/y.rs:1", "src/x.rs:200"}));
}

TEST(Submodular, ADeferredCandidateStillRaisesTheBestDensity) {
  Case c;
  const Fragment core = make_fragment({.path = "src/x.rs", .start = 1, .end = 100, .tokens = 1900});
  Fragment dense = make_fragment({.path = "src/x.rs", .start = 200, .end = 210, .tokens = 150, .identifiers = {"alpha"}});
  Fragment sparse = make_fragment({.path = "src/y.rs", .start = 1, .end = 10, .tokens = 3000, .identifiers = {"beta"}});
  c.fragments = {core, dense, sparse};
  c.core = {core.id};
  c.scores = {{dense.id, 0.5}, {sparse.id, 0.5}};
  c.needs = {{"definition", "alpha", nullptr, 1.0}, {"definition", "beta", nullptr, 1.0}};
  const ObjectiveResult r = c.run(8000, 0.5);
  EXPECT_EQ(spans(r), (std::vector<std::string>{"src/x.rs:1", "src/x.rs:200"}));
}

// Candidates that each mention their own "impact" need of another file: with
// the relevance at the cap the coverage is 0.8 + 0.2 = 1, and below the bonus
// threshold no relatedness bonus moves the densities: gain = weight + 0.1.
Case impact_candidates(const std::vector<std::pair<uint32_t, double>>& tokens_and_weights) {
  Case c;
  const SharedText elsewhere = make_shared_text("src/core.rs");
  for (size_t i = 0; i < tokens_and_weights.size(); ++i) {
    const std::string name = "need_" + std::to_string(i);
    types::Fragment f = make_fragment({.path = "src/c" + std::to_string(i) + ".rs", .tokens = tokens_and_weights[i].first});
    f.identifiers.insert(name);
    c.scores[f.id] = 0.02;
    c.needs.push_back({"impact", name, elsewhere, tokens_and_weights[i].second});
    c.fragments.push_back(std::move(f));
  }
  return c;
}

TEST(Submodular, TauStopsBelowTheThresholdAndGivesTheCertificate) {
  // cp = 10 / 1 token; tau 0.05: a density of 0.5 is taken, 0.49 ends the pass.
  const Case taken = impact_candidates({{1, 9.9}, {20, 9.9}, {5000, 1.0}, {6000, 1.0}});
  const ObjectiveResult a = taken.run(100000, 0.05);
  EXPECT_EQ(spans(a), (std::vector<std::string>{"src/c0.rs:1", "src/c1.rs:1"}));
  EXPECT_EQ(a.stop_reason, 4);
  EXPECT_DOUBLE_EQ(a.stopping_certificate, 0.05 * 10.0 * (100000 - 21));

  const Case stopped = impact_candidates({{1, 9.9}, {20, 9.7}, {5000, 1.0}});
  const ObjectiveResult b = stopped.run(100000, 0.05);
  EXPECT_EQ(spans(b), std::vector<std::string>{"src/c0.rs:1"});
  EXPECT_EQ(b.stop_reason, 4);
  EXPECT_DOUBLE_EQ(b.stopping_certificate, 0.05 * 10.0 * (100000 - 1));
}

TEST(Submodular, BestSingleFragmentReplacesAPoorGreedyResult) {
  // The small candidate wins on density; the large one, covering many needs,
  // falls under tau, but alone it is worth more than the greedy result.
  Case c;
  Fragment small = make_fragment({.path = "src/s.rs", .tokens = 10, .identifiers = {"n0"}});
  Fragment large = make_fragment({.path = "src/l.rs", .tokens = 5000});
  for (int i = 1; i <= 20; ++i) {
    large.identifiers.insert("n" + std::to_string(i));
    c.needs.push_back({"definition", "n" + std::to_string(i), nullptr, 1.0});
  }
  c.needs.push_back({"definition", "n0", nullptr, 1.0});
  c.fragments = {small, large};
  c.scores = {{small.id, 0.5}, {large.id, 0.5}};
  const ObjectiveResult r = c.run(100000, 0.9);
  EXPECT_EQ(spans(r), std::vector<std::string>{"src/l.rs:1"});
  EXPECT_EQ(r.stop_reason, 5);
  EXPECT_EQ(r.used_tokens, 5000u);
  EXPECT_EQ(r.stopping_certificate, 0.0);
  EXPECT_EQ(r.greedy_iters, 2u);
}

TEST(Submodular, HeapRunningEmptyIsReasonOne) {
  const Case c = independent_candidates({10, 20}, 0.02);
  const ObjectiveResult r = c.run(100000, 0.001);
  EXPECT_EQ(r.selected.size(), 2u);
  EXPECT_EQ(r.stop_reason, 1);
  EXPECT_EQ(r.stopping_certificate, 0.0);
}

TEST(Submodular, OverlapWithTheCoreIsOneSided) {
  Case c;
  const Fragment core = make_fragment({.path = "src/k.rs", .start = 10, .end = 20, .tokens = 10});
  Fragment after = make_fragment({.path = "src/k.rs", .start = 20, .end = 30, .tokens = 10, .identifiers = {"alpha"}});
  Fragment before = make_fragment({.path = "src/k.rs", .start = 5, .end = 10, .tokens = 10, .identifiers = {"alpha"}});
  c.fragments = {core, after, before};
  c.core = {core.id};
  c.scores = {{after.id, 0.5}, {before.id, 0.9}};
  c.needs = {{"definition", "alpha", nullptr, 1.0}};
  const ObjectiveResult r = c.run(1000, 0.0);
  EXPECT_EQ(spans(r), (std::vector<std::string>{"src/k.rs:10", "src/k.rs:20"}));
}

TEST(Submodular, DeadlineStopsTheGreedyAtItsPoll) {
  test_support::ScopedEnv polls("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "1");
  auto budget = resource::RunBudget::from_timeout(60);
  resource::BudgetScope scope(budget);
  const Case c = independent_candidates(std::vector<uint32_t>(40, 10), 0.5);
  const ObjectiveResult r = c.run(100000, 0.0);
  EXPECT_EQ(r.selected.size(), 15u);  // the heap poll passes; the 16th iteration's poll stops
  EXPECT_EQ(r.greedy_iters, 16u);
  EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::Deadline));
}

TEST(Submodular, TheFirstOfTheBestSinglesIsKept) {
  // Thousands of signatures, so the scan for the best single one is split;
  // each stands on the line of a function of no gain that fits, so none is a
  // candidate and the greedy ends at once. Of the three that cover one more
  // need, the first in list order is kept.
  Case c = independent_candidates(std::vector<uint32_t>(3000, 10), 0.5);
  std::vector<Fragment> functions;
  for (Fragment& f : c.fragments) {
    functions.push_back(make_fragment({.path = std::string(f.id.path_view()), .end = 5, .tokens = 30}));
    f.kind = types::FragmentKind::FunctionSignature;
  }
  for (size_t i : {2900, 700, 1500}) c.fragments[i].identifiers.insert("extra");
  c.needs.push_back({"definition", "extra", nullptr, 1.0});
  c.fragments.insert(c.fragments.end(), functions.begin(), functions.end());
  const ObjectiveResult r = c.run(100000, 0.0);
  EXPECT_EQ(spans(r), std::vector<std::string>{"src/c700.rs:1"});
  EXPECT_EQ(r.selected[0].kind, types::FragmentKind::FunctionSignature);
  EXPECT_EQ(r.stop_reason, 5);
}

TEST(Submodular, AStoppedRunKeepsTheCoreAndWeighsNoAlternative) {
  // Stopped before the selection, the greedy has no candidates; the one
  // fragment covering a need besides the core's would win as the best
  // single, but a stopped run keeps the core alone and well-formed, whatever
  // part of the list its scans had passed when the stop fell.
  Case c = independent_candidates(std::vector<uint32_t>(300, 10), 0.5);
  c.fragments[70].identifiers.insert("extra");
  c.needs.push_back({"definition", "extra", nullptr, 1.0});
  const Fragment core = make_fragment({.path = "src/k.rs", .tokens = 10, .identifiers = {"need_0"}});
  c.fragments.insert(c.fragments.begin(), core);
  c.core = {core.id};
  c.scores[core.id] = 0.5;
  auto budget = resource::RunBudget::from_timeout(60);
  resource::BudgetScope scope(budget);
  budget->cancel_flag()->store(true);
  budget->check();
  const ObjectiveResult r = c.run(100000, 0.0);
  EXPECT_EQ(spans(r), std::vector<std::string>{"src/k.rs:1"});
  EXPECT_EQ(r.stop_reason, 1);
  EXPECT_EQ(r.used_tokens, 10u);
  EXPECT_TRUE(budget->reasons().contains(resource::LimitReason::Cancelled));
}

TEST(Submodular, AdmissionDropsCandidatesOfOtherFiles) {
  const Case c = independent_candidates({10, 10}, 0.5);
  const PathSet admitted{"src/c1.rs"};
  const ObjectiveResult r =
      select_submodular({c.fragments, c.core, c.scores, c.needs, 1000, c.multipliers, 0.0, c.excerpts, &admitted});
  EXPECT_EQ(spans(r), std::vector<std::string>{"src/c1.rs:1"});
}

TEST(Submodular, SignatureOnlyWhenItsFunctionDoesNotFit) {
  Case c;
  Fragment full = make_fragment({.path = "src/a.rs", .start = 1, .end = 50, .tokens = 900, .identifiers = {"alpha"}});
  Fragment sig = make_fragment({.path = "src/a.rs", .start = 1, .end = 2, .tokens = 20,
                                .kind = types::FragmentKind::FunctionSignature, .identifiers = {"alpha"}});
  c.fragments = {full, sig};
  c.scores = {{full.id, 0.5}, {sig.id, 0.5}};
  c.needs = {{"definition", "alpha", nullptr, 1.0}};
  EXPECT_EQ(spans(c.run(500, 0.0)), std::vector<std::string>{"src/a.rs:1"});
  EXPECT_EQ(c.run(500, 0.0).selected[0].token_count, 20u);
  EXPECT_EQ(c.run(5000, 0.0).selected[0].token_count, 900u);
}

}  // namespace
}  // namespace tavolin::interval
