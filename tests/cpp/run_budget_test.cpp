#include <gtest/gtest.h>

#include <cstdlib>

#include "resource/run_budget.hpp"

namespace tavolin::resource {
namespace {

TEST(RunBudget, PollCountdownRecordsDeadlineOnce) {
  setenv("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "2", 1);
  auto budget = RunBudget::create(ResourceLimits::from_env(300), 300);
  unsetenv("TAVOLIN_TEST_DEADLINE_AFTER_POLLS");
  EXPECT_TRUE(budget->poll());
  EXPECT_TRUE(budget->poll());
  EXPECT_FALSE(budget->poll());
  EXPECT_FALSE(budget->poll());
  EXPECT_TRUE(budget->stopped());
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::Deadline});
}

TEST(RunBudget, CancelWinsOverDeadline) {
  auto budget = RunBudget::create(ResourceLimits::from_env(0), 0);
  budget->cancel_flag()->store(true);
  EXPECT_FALSE(budget->poll());
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::Cancelled});
}

TEST(RunBudget, UnboundedHasNoDeadlines) {
  auto budget = RunBudget::unbounded();
  EXPECT_FALSE(budget->deadline().has_value());
  EXPECT_FALSE(budget->hard_deadline().has_value());
  EXPECT_TRUE(budget->poll());
}

TEST(PollEvery, StridesAndChargesEdgeContributions) {
  ResourceLimits limits = ResourceLimits::from_env(300);
  limits.max_edge_contributions = 150;
  auto budget = RunBudget::create(limits, 300);
  EXPECT_TRUE(poll_every(0, 256, 100));  // no budget installed
  BudgetScope scope(budget);
  EXPECT_TRUE(poll_every(5, 256, 100));
  EXPECT_EQ(budget->counters().edge_contributions, 0u);
  EXPECT_TRUE(poll_every(512, 256, 100));
  EXPECT_TRUE(poll_every(768, 256, 50));  // exactly at the limit goes on
  EXPECT_FALSE(poll_every(1024, 256, 1));
  EXPECT_TRUE(poll_every(1280, 256, 0));  // not sticky
  EXPECT_FALSE(budget->stopped());
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::EdgeContributionLimit});
}

TEST(BudgetScope, RestoresPreviousBudget) {
  auto outer = RunBudget::unbounded();
  BudgetScope a(outer);
  {
    BudgetScope b(RunBudget::unbounded());
    EXPECT_NE(current_budget(), outer);
  }
  EXPECT_EQ(current_budget(), outer);
}

TEST(ResourceLimits, EnvLimitFallbacksAndJson) {
  struct Case {
    const char* value;
    uint64_t expected;
  };
  for (const Case& c : {Case{"0", 4000}, Case{"-5", 4000}, Case{" 12", 4000}, Case{"12 ", 4000},
                        Case{"12ab", 4000}, Case{"18446744073709551616", 4000}, Case{"+12", 12}}) {
    setenv("TAVOLIN_MAX_NEEDS", c.value, 1);
    EXPECT_EQ(ResourceLimits::from_env(300).max_needs, c.expected) << c.value;
  }
  unsetenv("TAVOLIN_MAX_NEEDS");
  std::string json;
  ResourceLimits::unlimited().write_json(json);
  EXPECT_EQ(json,
            "{\"max_wall_secs\":18446744073709551615,\"max_source_bytes\":18446744073709551615,"
            "\"max_file_bytes\":18446744073709551615,\"max_changed_file_bytes\":18446744073709551615,"
            "\"max_candidate_files\":18446744073709551615,\"max_fragments_per_file\":18446744073709551615,"
            "\"max_edge_contributions\":18446744073709551615,\"max_out_edges_per_node\":18446744073709551615,"
            "\"max_needs\":18446744073709551615}");
}

}  // namespace
}  // namespace tavolin::resource
