/*
 * Checks how a report is cut down, one step at a time, until a cost function says that it fits the
 * token budget. The tests of single rules bring their own cost, which ends the trimming after a
 * chosen number of steps and exposes the state reached. Candidate callers go before contracts and
 * resolved callers, contracts and stale references go before definitions without callers, and
 * pairs of callers shrink before a single caller is given up. What is cut is added to counters in
 * the report, so a shortened report still tells how much is gone. The pooled variant is then held
 * to the same results as the plain one.
 */
#include <gtest/gtest.h>

#include <functional>

#include "impact/budget.hpp"
#include "impact/report_json.hpp"
#include "impact/text_report.hpp"
#include "tokens/tokens.hpp"

namespace tavolin::impact {
namespace {

// Leaves tested_by unset, so cutting such a caller also raises untested_omitted; a test that needs
// a tested caller fills the field itself.
ImpactCaller caller(double weight, std::string evidence = "resolved") {
  ImpactCaller c;
  c.path = "b.py";
  c.lines = "1-2";
  c.weight = weight;
  c.evidence = std::move(evidence);
  return c;
}

// Leaves unresolved unset. With no callers either, such a definition is silent and may be dropped
// whole.
ChangedDefinition definition(std::vector<ImpactCaller> callers, std::string path = "a.py") {
  ChangedDefinition d;
  d.path = std::move(path);
  d.lines = "1-9";
  d.kind = "function";
  d.callers = std::move(callers);
  return d;
}

// A cost that lets the report through after `steps` trimming steps.
struct StepBudget {
  int steps;
  int measured = 0;
  // Answers 10 for the first `steps` measurements and 0 after that, against a budget of 5 in the
  // tests. The report is measured once before any cut, so exactly `steps` cuts are made.
  uint32_t operator()(const ImpactReport&) { return measured++ < steps ? 10 : 0; }
};

std::vector<std::string> paths(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("f" + std::to_string(i) + ".py");
  return out;
}

TEST(ImpactBudget, WithinBudgetOnlySetsBudgetAndEmpty) {
  ImpactReport report;
  // Starts out wrong on purpose: the flag is worked out anew even when nothing is cut, and a list
  // of changed files alone does not keep it false.
  report.empty = false;
  report.changed_files = paths(30);
  fit_to_budget(report, 77, [](const ImpactReport&) { return 5u; });
  EXPECT_EQ(report.budget_tokens, 77u);
  EXPECT_EQ(report.changed_files.size(), 30u);
  EXPECT_TRUE(report.empty);
}

TEST(ImpactBudget, LongFileListsCutToTheirHeadsFirst) {
  ImpactReport report;
  report.untracked_files = paths(30);
  report.changed_files = paths(30);
  report.layout_only = paths(10);
  int measured = 0;
  // Too dear once, then within budget. Both lists of 30 are cut to their first 24 between the two
  // measurements, so they form one step, with 6 omitted from each.
  fit_to_budget(report, 5, [&](const ImpactReport&) { return measured++ < 1 ? 10u : 0u; });
  EXPECT_EQ(report.untracked_files.size(), 24u);
  EXPECT_EQ(report.untracked_files_omitted, 6u);
  EXPECT_EQ(report.changed_files.size(), 24u);
  EXPECT_EQ(report.changed_files_omitted, 6u);
  EXPECT_EQ(report.layout_only.size(), 10u);  // the step ended with the changed files
  EXPECT_EQ(measured, 2);
}

TEST(ImpactBudget, CandidatesGoBeforeContractsAndResolvedCallers) {
  ImpactReport report;
  report.changed = {definition({caller(0.9)}),
                    definition({caller(0.8, "candidate"), caller(0.7), caller(0.6, "candidate")})};
  report.contracts = {{"s.sql", std::nullopt, "schema"}};
  StepBudget cost{2};
  // std::ref keeps a single counter, however often the cost is passed on by value.
  fit_to_budget(report, 5, std::ref(cost));
  // Two steps took the candidates of weight 0.6 and 0.8 and left the resolved caller of 0.7 that
  // stood between them. Evidence counts before weight here.
  ASSERT_EQ(report.changed[1].callers.size(), 1u);
  EXPECT_EQ(report.changed[1].callers[0].weight, 0.7);
  EXPECT_EQ(report.truncated, 2u);
  // Candidates are included in the general count above, so the two numbers must not be added
  // together.
  EXPECT_EQ(report.truncated_candidates, 2u);
  EXPECT_EQ(report.contracts.size(), 1u);
}

TEST(ImpactBudget, ContractsThenStaleThenSilentDefinitions) {
  ImpactReport report;
  report.contracts = {{"a.sql", std::nullopt, "schema"}, {"b.sql", std::nullopt, "schema"}};
  report.stale_references = {{"m.py", 1, "old.py", "deleted"}};
  ChangedDefinition unresolved = definition({});
  // A definition without callers but with an unresolved note still has something to tell, so it is
  // not silent and stays.
  unresolved.unresolved = "dynamic";
  report.changed = {definition({}, "x.py"), unresolved, definition({}, "y.py")};
  // Four steps: two contracts, one stale reference and one silent definition.
  StepBudget cost{4};
  fit_to_budget(report, 5, std::ref(cost));
  EXPECT_TRUE(report.contracts.empty());
  EXPECT_EQ(report.contracts_omitted, 2u);
  EXPECT_EQ(report.stale_references_omitted, 1u);
  ASSERT_EQ(report.changed.size(), 2u);
  EXPECT_EQ(report.changed[0].path, "x.py");  // the last silent one went
  EXPECT_EQ(report.definitions_omitted, 1u);
  EXPECT_FALSE(report.empty);  // omissions keep it from being empty
}

TEST(ImpactBudget, WeakestLastCallerFirstEarlierOnTies) {
  ImpactReport report;
  // The last callers of the definitions are compared, 0.5 against 0.2, and the weaker one goes.
  report.changed = {definition({caller(0.9), caller(0.5)}), definition({caller(0.9), caller(0.2)})};
  StepBudget one{1};
  fit_to_budget(report, 5, std::ref(one));
  EXPECT_EQ(report.changed[0].callers.size(), 2u);
  EXPECT_EQ(report.changed[1].callers.size(), 1u);
  EXPECT_EQ(report.truncated, 1u);
  EXPECT_EQ(report.untested_omitted, 1u);

  ImpactReport tie;
  ImpactCaller tested = caller(0.5);
  tested.tested_by = "t.py::test (1-2)";
  // Both last callers weigh 0.5, so the earlier definition loses its own. That caller is tested,
  // which is why untested_omitted stays at 0.
  tie.changed = {definition({caller(0.9), tested}), definition({caller(0.9), caller(0.5)})};
  StepBudget again{1};
  fit_to_budget(tie, 5, std::ref(again));
  EXPECT_EQ(tie.changed[0].callers.size(), 1u);
  EXPECT_EQ(tie.untested_omitted, 0u);
}

TEST(ImpactBudget, SingleCallersGoWholeAfterPairs) {
  ImpactReport report;
  // The caller of weight 0.1 is the weakest of all, yet the 0.8 goes first, since its definition
  // still has another caller left.
  report.changed = {definition({caller(0.1)}), definition({caller(0.9), caller(0.8)})};
  StepBudget two{2};
  fit_to_budget(report, 5, std::ref(two));
  // First the pair loses its last caller, then the weakest single caller takes its definition along.
  ASSERT_EQ(report.changed.size(), 1u);
  EXPECT_EQ(report.changed[0].callers.size(), 1u);
  EXPECT_EQ(report.changed[0].callers[0].weight, 0.9);
  EXPECT_EQ(report.truncated, 2u);
  EXPECT_EQ(report.definitions_omitted, 1u);
}

TEST(ImpactBudget, StopsAtAnUnresolvedSingleCallerOrWhenNothingIsLeft) {
  ImpactReport report;
  ChangedDefinition d = definition({caller(0.3)});
  d.unresolved = "dynamic";
  report.changed = {d};
  int measured = 0;
  fit_to_budget(report, 0, [&](const ImpactReport&) {
    ++measured;
    return 100u;
  });
  EXPECT_EQ(report.changed.size(), 1u);
  // One measurement shows that the trimming gives up when nothing may be cut, rather than
  // measuring the same report again.
  EXPECT_EQ(measured, 1);

  ImpactReport nothing;
  // Three names are fewer than the 24 a list may keep, so there is nothing to cut and the call has
  // to end although the cost never fits.
  nothing.changed_files = paths(3);
  fit_to_budget(nothing, 0, [](const ImpactReport&) { return 100u; });
  EXPECT_EQ(nothing.changed_files.size(), 3u);
  EXPECT_TRUE(nothing.empty);
}

// A report with many callers of mixed weights and evidence, contracts, stale
// references, silent definitions and long file lists.
ImpactReport crowded_report() {
  ImpactReport report;
  report.changed_files = paths(30);
  report.untracked_files = paths(27);
  report.contracts = {{"a.sql", std::nullopt, "schema"}, {"b.sql", std::nullopt, "schema"}};
  report.stale_references = {{"m.py", 1, "old.py", "deleted"}, {"n.py", 4, "old.py", "deleted"}};
  // Definition d gets 3d callers, from none to 24, or 108 in all. Weights are (7d + 13c) mod 10
  // tenths, so for d = 1 they begin 0.7, 0.0, 0.3. Only ten values are possible, which gives many
  // ties, and every fourth caller, starting with the first, is a candidate.
  for (int d = 0; d < 9; ++d) {
    std::vector<ImpactCaller> callers;
    for (int c = 0; c < d * 3; ++c)
      callers.push_back(caller(((d * 7 + c * 13) % 10) / 10.0, c % 4 ? "resolved" : "candidate"));
    ChangedDefinition entry = definition(std::move(callers), "d" + std::to_string(d) + ".py");
    if (d == 4) entry.unresolved = "dynamic";
    report.changed.push_back(std::move(entry));
  }
  return report;
}

TEST(ImpactBudget, PooledTrimmingKeepsTheStateOfOneByOneTrimming) {
  // Counts the callers that remain. Starting from 108, the third cost first drops to 0 at 106
  // callers, as 106 mod 7 is 1, and rises again at 105. Trimming that cut several callers before
  // measuring could run past that state.
  auto callers_left = [](const ImpactReport& report) {
    uint32_t n = 0;
    for (const ChangedDefinition& d : report.changed) n += static_cast<uint32_t>(d.callers.size());
    return n;
  };
  // Real renderings, and a cost that rises and falls so only the first fitting state is right.
  std::vector<CostMeasure> costs = {
      text_tokens, [](const ImpactReport& r) { return tokens::text_token_cost(write_json(r)); },
      [&](const ImpactReport& r) { return callers_left(r) % 7 == 1 ? 0u : 100u; }};
  int trimmed = 0;
  for (const CostMeasure& cost : costs)
    for (uint32_t budget : {0u, 50u, 400u, 900u, 100000u}) {
      // Trimming changes the report in place, so each variant needs a report of its own.
      ImpactReport one_by_one = crowded_report(), pooled = crowded_report();
      fit_to_budget(one_by_one, budget, cost);
      fit_to_budget_pooled(pooled, budget, cost);
      EXPECT_EQ(write_json(pooled), write_json(one_by_one)) << budget;
      EXPECT_EQ(pooled.empty, one_by_one.empty);
      EXPECT_EQ(render_text(pooled, TextForm::CommandLine), render_text(one_by_one, TextForm::CommandLine));
      trimmed += one_by_one.truncated > 0;
    }
  // Three costs with five budgets make 15 comparisons. At least 8 must really have cut callers, or
  // the two variants could agree merely because neither did anything.
  EXPECT_GE(trimmed, 8);
}

TEST(ImpactBudget, TextCostsFollowTheTokenRule) {
  ImpactReport report;
  EXPECT_EQ(text_tokens(report), tokens::text_token_cost(render_text(report, TextForm::CommandLine)));
  EXPECT_GT(hook_text_tokens(report), 0u);
  // 101 times 1.5 is 151.5, which becomes 152, while an exact product such as 150 stays as it is.
  EXPECT_EQ(tokens::scaled_count(101, 1.5), 152u);
  EXPECT_EQ(tokens::scaled_count(100, 1.5), 150u);
  EXPECT_EQ(tokens::scaled_count(101, 1.0), 101u);
}

}  // namespace
}  // namespace tavolin::impact
