#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "git/watched_command.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"

namespace tavolin::resource {
namespace {

using test_support::ScopedEnv;

// How many polls go on before the first stop (capped at `limit`).
int polls_before_stop(RunBudget& budget, int limit = 10) {
  int n = 0;
  while (n < limit && budget.poll()) ++n;
  return n;
}

TEST(RunBudget, AShortageIsReadFailedAndRemembered) {
  auto budget = RunBudget::unbounded();
  EXPECT_FALSE(budget->short_of_resources());
  budget->limit_file(LimitReason::ReadFailed, "gone.py");
  EXPECT_FALSE(budget->short_of_resources());
  budget->shortage_file("big.py");
  EXPECT_TRUE(budget->short_of_resources());
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::ReadFailed});
  EXPECT_EQ(budget->limited_files(), (std::vector<LimitedFile>{{"big.py", LimitReason::ReadFailed},
                                                              {"gone.py", LimitReason::ReadFailed}}));
  auto other = RunBudget::unbounded();
  other->record_shortage();
  EXPECT_TRUE(other->short_of_resources());
  EXPECT_EQ(other->reasons(), std::set<LimitReason>{LimitReason::ReadFailed});
}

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

TEST(RunBudget, CountdownValuesAndWhenTheyApply) {
  struct Case {
    const char* value;
    uint64_t wall_secs;
    int polls;  // 10: never stopped within the probe
  };
  for (const Case& c : {Case{"0", 300, 0}, Case{"+1", 300, 1}, Case{"x", 300, 10}, Case{" 1", 300, 10},
                        Case{"0", kUnlimited, 10}, Case{"0", kUnlimited - 1, 10}}) {
    ScopedEnv env("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", c.value);
    ResourceLimits limits;
    limits.max_wall_secs = c.wall_secs;
    auto budget = RunBudget::create(limits, 300);
    EXPECT_EQ(polls_before_stop(*budget), c.polls) << c.value << " " << c.wall_secs;
  }
}

TEST(RunBudget, DeadlinesFromTheLimits) {
  ResourceLimits limits;
  limits.max_wall_secs = 0;  // already passed: the clock is never earlier than creation
  auto expired = RunBudget::create(limits, 300);
  EXPECT_FALSE(expired->poll());
  EXPECT_EQ(expired->reasons(), std::set<LimitReason>{LimitReason::Deadline});
  ASSERT_TRUE(expired->hard_deadline().has_value());

  limits.max_wall_secs = kUnlimited - 1;  // does not fit the clock: no deadline
  auto huge = RunBudget::create(limits, kUnlimited - 1);
  EXPECT_FALSE(huge->deadline().has_value());
  EXPECT_FALSE(huge->hard_deadline().has_value());
  EXPECT_TRUE(huge->poll());
}

TEST(RunBudget, CancelWinsOverDeadline) {
  auto budget = RunBudget::create(ResourceLimits::from_env(0), 0);
  budget->cancel_flag()->store(true);
  EXPECT_FALSE(budget->poll());
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::Cancelled});
}

TEST(RunBudget, StoppedIsStickyAndRecordsNothingMore) {
  ResourceLimits limits;
  limits.max_wall_secs = 0;
  auto budget = RunBudget::create(limits, 300);
  EXPECT_FALSE(budget->poll());
  budget->cancel_flag()->store(true);
  EXPECT_FALSE(budget->poll());
  BudgetScope scope(budget);
  EXPECT_FALSE(poll_every(0, 1, 0));
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::Deadline});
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
  EXPECT_FALSE(poll_every(1536, 256, 1));
  EXPECT_FALSE(budget->stopped());
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::EdgeContributionLimit});
}

TEST(PollEvery, CountsPollsOnlyAtStrideMultiples) {
  ScopedEnv env("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "1");
  auto budget = RunBudget::from_timeout(300);
  BudgetScope scope(budget);
  for (uint64_t i = 1; i < 256; ++i) ASSERT_TRUE(poll_every(i, 256, 0));
  EXPECT_TRUE(poll_every(256, 256, 0));
  EXPECT_FALSE(poll_every(512, 256, 0));
  EXPECT_TRUE(budget->stopped());
}

TEST(BudgetScope, RestoresPreviousBudgetAndZeroesTheTally) {
  auto outer = RunBudget::unbounded();
  BudgetScope a(outer);
  add_edge_tally(7);
  {
    BudgetScope b(RunBudget::unbounded());
    EXPECT_NE(current_budget(), outer);
    EXPECT_EQ(edge_tally(), 0u);
  }
  EXPECT_EQ(current_budget(), outer);
}

TEST(RequestContext, RequestTimeoutEndsWithTheCall) {
  EXPECT_EQ(request_timeout(), kDefaultRequestTimeoutSecs);
  {
    RequestTimeoutScope call(0);
    EXPECT_EQ(request_timeout(), 0u);
  }
  EXPECT_EQ(request_timeout(), kDefaultRequestTimeoutSecs);
}

TEST(CancelFlag, BudgetsShareTheInstalledFlag) {
  auto outside = RunBudget::from_timeout(300);
  CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  {
    CancelFlagScope scope(flag);
    auto inside = RunBudget::from_timeout(300);
    EXPECT_EQ(inside->cancel_flag(), flag);
    {
      CancelFlagScope nested(std::make_shared<std::atomic<bool>>(false));
      EXPECT_NE(RunBudget::from_timeout(300)->cancel_flag(), flag);
    }
    EXPECT_EQ(current_cancel_flag(), flag);
    flag->store(true);
    EXPECT_FALSE(inside->poll());
    EXPECT_EQ(inside->reasons(), std::set<LimitReason>{LimitReason::Cancelled});
  }
  EXPECT_EQ(current_cancel_flag(), nullptr);
  EXPECT_NE(outside->cancel_flag(), flag);
  EXPECT_TRUE(outside->poll());
}

TEST(CancelFlag, CancelFromAnotherThreadStopsARunningLoop) {
  CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  CancelFlagScope scope(flag);
  auto budget = RunBudget::from_timeout(60);
  std::thread canceller([flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag->store(true, std::memory_order_relaxed);
  });
  while (budget->poll()) std::this_thread::yield();
  canceller.join();
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::Cancelled});
}

TEST(CancelFlag, ChildrenOfACallWithoutABudgetWatchTheScopeFlag) {
  EXPECT_EQ(git::current_child_deadline().cancel, nullptr);
  git::WatchedCommand handle("/nowhere");
  CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  {
    CancelFlagScope scope(flag);
    EXPECT_EQ(git::current_child_deadline().cancel, flag);
    EXPECT_EQ(git::child_deadline(handle).cancel, flag);
    auto budget = RunBudget::from_timeout(60);
    BudgetScope installed(budget);
    EXPECT_EQ(git::current_child_deadline().cancel, budget->cancel_flag());
  }
  EXPECT_EQ(git::child_deadline(handle).cancel, nullptr);
}

TEST(BudgetLink, LinksOnceAndNeverKeepsTheBudgetAlive) {
  BudgetLink link;
  EXPECT_EQ(link.budget(), nullptr);
  auto first = RunBudget::unbounded();
  auto second = RunBudget::unbounded();
  link.link_once(first);
  link.link_once(second);
  EXPECT_EQ(link.budget(), first);
  first.reset();
  EXPECT_EQ(link.budget(), nullptr);
}

TEST(ResourceLimits, EnvLimitFallbacksAndJson) {
  struct Case {
    const char* value;
    uint64_t expected;
  };
  for (const Case& c : {Case{"0", 4000}, Case{"-5", 4000}, Case{" 12", 4000}, Case{"12 ", 4000},
                        Case{"12ab", 4000}, Case{"18446744073709551616", 4000}, Case{"+12", 12}, Case{"\xff", 4000}}) {
    setenv("TAVOLIN_MAX_NEEDS", c.value, 1);
    EXPECT_EQ(ResourceLimits::from_env(300).max_needs, c.expected) << c.value;
  }
  unsetenv("TAVOLIN_MAX_NEEDS");
  EXPECT_EQ(ResourceLimits::from_env(300).max_needs, 4000u);
  std::string json;
  ResourceLimits::unlimited().write_json(json);
  EXPECT_EQ(json,
            "{\"max_wall_secs\":18446744073709551615,\"max_source_bytes\":18446744073709551615,"
            "\"max_file_bytes\":18446744073709551615,\"max_changed_file_bytes\":18446744073709551615,"
            "\"max_candidate_files\":18446744073709551615,\"max_fragments_per_file\":18446744073709551615,"
            "\"max_edge_contributions\":18446744073709551615,\"max_out_edges_per_node\":18446744073709551615,"
            "\"max_needs\":18446744073709551615}");
  const ResourceLimits request = ResourceLimits::from_env(300);
  std::string compact;
  request.write_json(compact);
  const nlohmann::ordered_json value = request.serialize();
  EXPECT_EQ(value.dump(), compact);
  ASSERT_EQ(value.size(), 9u);
  EXPECT_EQ(value.begin().key(), "max_wall_secs");
  for (const auto& field : value) EXPECT_TRUE(field.is_number_unsigned());
  EXPECT_EQ(ResourceLimits::unlimited().serialize()["max_needs"].get<uint64_t>(), kUnlimited);
}

TEST(ResourceLimits, FromEnvDefaultsAndTheExpiredSwitch) {
  struct Case {
    const char* expired;  // nullptr: unset
    uint64_t wall;
  };
  for (const Case& c : {Case{nullptr, 300}, Case{"1", 0}, Case{"true", 300}, Case{"01", 300}, Case{"1 ", 300}}) {
    if (c.expired) setenv("TAVOLIN_TEST_DEADLINE_EXPIRED", c.expired, 1);
    EXPECT_EQ(ResourceLimits::from_env(300).max_wall_secs, c.wall) << (c.expired ? c.expired : "unset");
    unsetenv("TAVOLIN_TEST_DEADLINE_EXPIRED");
  }
  ResourceLimits limits = ResourceLimits::from_env(0);
  EXPECT_EQ(limits.max_wall_secs, 0u);
  EXPECT_EQ(limits.max_source_bytes, 268435456u);
  EXPECT_EQ(limits.max_file_bytes, 100000u);
  EXPECT_EQ(limits.max_changed_file_bytes, 5000000u);
  EXPECT_EQ(limits.max_candidate_files, 200000u);
  EXPECT_EQ(limits.max_edge_contributions, 20000000u);
  {
    ScopedEnv cap("TAVOLIN_MAX_EDGES_PER_NODE", "9");  // read on every call
    EXPECT_EQ(ResourceLimits::from_env(0).max_out_edges_per_node, 9u);
  }
  EXPECT_EQ(ResourceLimits::from_env(0).max_out_edges_per_node, 64u);
}

// --- the ledger and the completeness report ----------------------------------

const PathPredicate kAll = [](const std::string&) { return true; };

std::vector<std::string> names(const std::vector<LimitReason>& reasons) {
  std::vector<std::string> out;
  for (LimitReason r : reasons) out.push_back(to_name(r));
  return out;
}

TEST(Ledger, LimitedFilesKeepOnePairPerReasonInByteOrder) {
  auto budget = RunBudget::unbounded();
  budget->record_limit(LimitReason::Deadline);
  budget->record_limit(LimitReason::Deadline);
  budget->limit_file(LimitReason::NonUtf8Content, "a");
  budget->limit_file(LimitReason::FileTooLarge, "a");
  budget->limit_file(LimitReason::FileTooLarge, "a");
  budget->limit_file(LimitReason::FileTooLarge, "A");
  budget->limit_file(LimitReason::FileTooLarge, "\xc3\xa9");  // above every ASCII byte
  EXPECT_EQ(budget->limited_files(),
            (std::vector<LimitedFile>{{"A", LimitReason::FileTooLarge},
                                      {"a", LimitReason::FileTooLarge},
                                      {"a", LimitReason::NonUtf8Content},
                                      {"\xc3\xa9", LimitReason::FileTooLarge}}));
  EXPECT_EQ(budget->reasons(),
            (std::set<LimitReason>{LimitReason::FileTooLarge, LimitReason::NonUtf8Content, LimitReason::Deadline}));
}

TEST(Ledger, StatusFollowsTheSplit) {
  struct Case {
    const char* what;
    std::vector<LimitReason> reasons;
    std::vector<LimitedFile> files;  // each also records its reason
    std::vector<LimitReason> extra;
    std::string status;  // empty: no report at all
    std::vector<std::string> limit_reasons, capped;
    size_t listed;
  };
  const PathPredicate only_kept = [](const std::string& p) { return p.starts_with("kept/"); };
  const std::vector<Case> cases = {
      {"nothing recorded", {}, {}, {}, "", {}, {}, 0},
      {"only a cap", {LimitReason::EdgeLimit}, {}, {}, "complete", {}, {"edge_limit"}, 0},
      {"per-file reason of a rejected path", {}, {{"other/x", LimitReason::FileTooLarge}}, {}, "complete", {},
       {"file_too_large"}, 0},
      {"per-file reason of an accepted path and evidence budget",
       {LimitReason::EvidenceBudgetExceeded},
       {{"kept/x", LimitReason::FileTooLarge}},
       {},
       "degraded",
       {"file_too_large", "evidence_budget_exceeded"},
       {},
       1},
      {"deadline with a cap", {LimitReason::Deadline, LimitReason::NeedLimit}, {}, {}, "partial", {"deadline"},
       {"need_limit"}, 0},
      {"extra reasons merge", {LimitReason::Deadline}, {}, {LimitReason::SanitizationRedaction, LimitReason::Deadline},
       "partial", {"deadline", "sanitization_redaction"}, {}, 0},
      {"a capped reason with a path lists no file", {}, {{"kept/x", LimitReason::EdgeLimit}}, {}, "complete", {},
       {"edge_limit"}, 0},
      {"a path under a limiting non-file reason is listed", {}, {{"kept/x", LimitReason::ReadFailed}}, {}, "partial",
       {"read_failed"}, {}, 1},
  };
  for (const Case& c : cases) {
    auto budget = RunBudget::unbounded();
    for (LimitReason r : c.reasons) budget->record_limit(r);
    for (const LimitedFile& f : c.files) budget->limit_file(f.second, f.first);
    auto report = budget->report(c.extra, only_kept);
    if (c.status.empty()) {
      EXPECT_FALSE(report.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(report.has_value()) << c.what;
    EXPECT_EQ(report->status, c.status) << c.what;
    EXPECT_EQ(names(report->limit_reasons), c.limit_reasons) << c.what;
    EXPECT_EQ(names(report->capped), c.capped) << c.what;
    EXPECT_EQ(report->limited_files.size(), c.listed) << c.what;
    EXPECT_EQ(budget->reasons().size(), c.reasons.size() + (c.files.empty() ? 0 : 1)) << c.what << ": ledger changed";
  }
}

TEST(Ledger, ListsTheFirstTwentyAcceptedFilesAndEveryLossyPath) {
  auto budget = RunBudget::unbounded();
  for (int i = 0; i < 25; ++i) budget->limit_file(LimitReason::FragmentLimit, "kept/" + std::to_string(100 + i));
  budget->limit_file(LimitReason::NonUtf8Content, "other/lossy");
  budget->add_source(10, 2);
  budget->set_candidate_files(5);
  budget->set_final_edges(3);
  budget->charge_edge_contributions(4);
  auto report = budget->report({}, [](const std::string& p) { return p.starts_with("kept/"); });
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->limited_files.size(), 20u);
  EXPECT_EQ(report->limited_files.front().first, "kept/100");
  EXPECT_EQ(report->limited_files.back().first, "kept/119");
  EXPECT_EQ(names(report->limit_reasons), std::vector<std::string>{"fragment_limit"});
  EXPECT_EQ(names(report->capped), std::vector<std::string>{"non_utf8_content"});
  EXPECT_EQ(report->lossy_files, std::vector<std::string>{"other/lossy"});
  EXPECT_EQ(report->counters, (RunCounters{10, 2, 5, 4, 3}));
  EXPECT_EQ(budget->ledger({}, kAll).limited_files.size(), 20u);
}

TEST(Ledger, ReasonNamesAsJsonStrings) {
  std::string out;
  as_str(LimitReason::FileTooLarge, out);
  as_str(LimitReason::SanitizationRedaction, out);
  EXPECT_EQ(out, "\"file_too_large\"\"sanitization_redaction\"");
}

// Many threads, each with its own request, never see another's budget.
TEST(RequestContext, ThreadsKeepTheirOwnBudgets) {
  constexpr int kThreads = 16;
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mixed] {
      ResourceLimits limits;
      limits.max_wall_secs = t % 2 == 0 ? 0 : 300;
      limits.max_edge_contributions = 1000;
      auto budget = RunBudget::create(limits, 300);
      BudgetScope scope(budget);
      RequestTimeoutScope timeout(static_cast<uint64_t>(t));
      const std::string own = "file-" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        if (current_budget() != budget || request_timeout() != static_cast<uint64_t>(t)) ++mixed;
        budget->limit_file(LimitReason::FileTooLarge, own);
        poll_every(static_cast<uint64_t>(i), 1, 1);
      }
      const bool expired = t % 2 == 0;
      std::set<LimitReason> expected{LimitReason::FileTooLarge};
      expected.insert(expired ? LimitReason::Deadline : LimitReason::EdgeContributionLimit);
      if (budget->reasons() != expected) ++mixed;
      if (budget->limited_files() != std::vector<LimitedFile>{{own, LimitReason::FileTooLarge}}) ++mixed;
      if (budget->stopped() != expired) ++mixed;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(current_budget(), nullptr);
}

TEST(RunBudget, TheFirstTableStoredUnderAKeyStays) {
  auto budget = RunBudget::unbounded();
  EXPECT_EQ(budget->remembered_table("k"), nullptr);
  auto first = std::make_shared<const int>(1);
  EXPECT_EQ(budget->remember_table("k", first), first);
  EXPECT_EQ(budget->remember_table("k", std::make_shared<const int>(2)), first);
  EXPECT_EQ(budget->remembered_table("k"), first);
  EXPECT_EQ(budget->remembered_table("other"), nullptr);
}

// One request's budget shared by many threads: every charge is counted once.
TEST(RunBudget, ConcurrentChargesAndRecordsAddUp) {
  auto budget = RunBudget::unbounded();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([budget, t] {
      BudgetScope scope(budget);
      for (int i = 0; i < 1000; ++i) {
        poll_every(static_cast<uint64_t>(i), 1, 1);
        budget->add_source(1, 1);
        budget->limit_file(LimitReason::FragmentLimit, "f" + std::to_string(t));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  RunCounters counters = budget->counters();
  EXPECT_EQ(counters.edge_contributions, 8000u);
  EXPECT_EQ(counters.source_bytes, 8000u);
  EXPECT_EQ(budget->limited_files().size(), 8u);
}

}  // namespace
}  // namespace tavolin::resource
