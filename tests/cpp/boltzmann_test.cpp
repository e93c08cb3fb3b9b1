/*
 * Runs select_boltzmann on small hand-built fragments and checks which paths come back, in what
 * order, and with which stop_reason. The expected objective is the sum of score times exp(-factor
 * * tokens) over the selected fragments, where factor is the last argument. Core fragments are
 * taken first, then scored ones compete for the budget that is left. In these cases stop_reason is
 * 1 for empty input, 2 when a scored candidate did not fit, and 0 otherwise.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "interval/boltzmann.hpp"
#include "selection_test_support.hpp"

namespace tavolin::interval {
namespace {

using test_support::make_fragment;
using types::Fragment;

std::vector<std::string> paths(const ObjectiveResult& r) {
  std::vector<std::string> out;
  for (const Fragment& f : r.selected) out.emplace_back(f.id.path_view());
  return out;
}

TEST(Boltzmann, EmptyList) {
  const ObjectiveResult r = select_boltzmann({}, {}, {}, 100, 0.1);
  EXPECT_EQ(r.stop_reason, 1);
  EXPECT_TRUE(r.selected.empty());
  EXPECT_EQ(r.used_tokens, 0u);
}

TEST(Boltzmann, LargeFragmentsStopBeingCandidatesAtHighTemperature) {
  const Fragment big = make_fragment({.path = "big.rs", .tokens = 800});
  const Fragment small = make_fragment({.path = "small.rs", .tokens = 10});
  const types::FragmentIdMap<double> scores{{big.id, 1.0}, {small.id, 0.5}};
  // The weight of big.rs is 1.0 * exp(-800), which underflows to zero in a double. It drops out
  // although its score is higher and the budget of 10000 would hold it.
  const ObjectiveResult r = select_boltzmann({big, small}, {}, scores, 10000, 1.0);
  EXPECT_EQ(paths(r), std::vector<std::string>{"small.rs"});
  EXPECT_EQ(r.stop_reason, 0);
  EXPECT_DOUBLE_EQ(r.objective_value, 0.5 * std::exp(-10.0));
}

TEST(Boltzmann, BudgetPassesOverACandidateButTakesSmallerOnes) {
  const Fragment core = make_fragment({.path = "core.rs", .tokens = 50});
  const Fragment too_big_core = make_fragment({.path = "core2.rs", .tokens = 500});
  const Fragment high = make_fragment({.path = "high.rs", .tokens = 80});
  const Fragment low = make_fragment({.path = "low.rs", .tokens = 20});
  const types::FragmentIdMap<double> scores{{high.id, 0.9}, {low.id, 0.1}};
  // core.rs takes 50 of the 100 tokens and core2.rs cannot fit. Of the 50 left, high.rs needs 80
  // and is passed over, which gives stop_reason 2; low.rs takes 20, so 70 are used.
  const ObjectiveResult r =
      select_boltzmann({high, low, core, too_big_core}, {core.id, too_big_core.id}, scores, 100, 1e-6);
  EXPECT_EQ(paths(r), (std::vector<std::string>{"core.rs", "low.rs"}));
  EXPECT_EQ(r.stop_reason, 2);
  EXPECT_EQ(r.used_tokens, 70u);
  EXPECT_EQ(r.greedy_iters, 2u);
  EXPECT_NEAR(r.objective_value, 1.0 * std::exp(-50e-6) + 0.1 * std::exp(-20e-6), 1e-12);  // core without score: 1.0
}

TEST(Boltzmann, CoreTooBigDoesNotMarkTheBudget) {
  const Fragment core = make_fragment({.path = "core.rs", .tokens = 500});
  const ObjectiveResult r = select_boltzmann({core}, {core.id}, {}, 100, 0.1);
  EXPECT_TRUE(r.selected.empty());
  EXPECT_EQ(r.stop_reason, 0);
}

TEST(Boltzmann, OverlapsAreSkippedButEqualSpansAreNot) {
  const Fragment core = make_fragment({.path = "a.rs", .start = 1, .end = 10, .tokens = 5});
  const Fragment inside = make_fragment({.path = "a.rs", .start = 3, .end = 4, .tokens = 5});
  const types::FragmentIdMap<double> scores{{inside.id, 0.9}};
  // A fragment whose span equals a taken one exactly does not overlap it.
  const Fragment twin = make_fragment({.path = "b.rs", .start = 1, .end = 10, .tokens = 5});
  const Fragment twin2 = make_fragment({.path = "b.rs", .start = 1, .end = 10, .tokens = 5, .kind = types::FragmentKind::Chunk});
  const types::FragmentIdMap<double> twin_scores{{twin.id, 0.5}};
  EXPECT_EQ(select_boltzmann({core, inside}, {core.id}, scores, 100, 0.0).selected.size(), 1u);
  EXPECT_EQ(select_boltzmann({twin, twin2}, {}, twin_scores, 100, 0.0).selected.size(), 2u);
}

TEST(Boltzmann, BudgetZeroTakesOnlyEmptyCoreFragments) {
  const Fragment empty_core = make_fragment({.path = "a.rs", .tokens = 0});
  const Fragment other = make_fragment({.path = "b.rs", .tokens = 0});
  const types::FragmentIdMap<double> scores{{other.id, 1.0}};
  // Both fragments cost 0 tokens and would fit, yet the one outside the core stays out despite its
  // score of 1.0.
  const ObjectiveResult r = select_boltzmann({empty_core, other}, {empty_core.id}, scores, 0, 0.1);
  EXPECT_EQ(paths(r), std::vector<std::string>{"a.rs"});
  EXPECT_EQ(r.used_tokens, 0u);
}

}  // namespace
}  // namespace tavolin::interval
