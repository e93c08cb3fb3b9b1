/*
 * Checks the phase that spends a token budget on the changed fragments before anything else is
 * judged here. Each selection test makes a fresh state, runs select_core_intervals once, and then
 * reads what the call left in that state: the selected list, the remaining tokens, the intervals
 * and the substituted ids. The returned set names the core fragments that were dealt with, which
 * can include ones that were replaced or never emitted. core_budgets and cut_short, which supply
 * limits and shortened fragments, are also tested by themselves.
 */
#include <gtest/gtest.h>

#include "interval/core_phase.hpp"
#include "selection_test_support.hpp"

namespace tavolin::interval {
namespace {

using test_support::make_fragment;
using types::Fragment;
using types::FragmentKind;

// With no fragments or needs given, the state starts with nothing selected and the whole budget
// remaining.
interval::SelectionState fresh_state(uint32_t budget) { return interval::relevance_cap({}, {}, budget, {}); }

// Must stay above kNone, which is built from it: objects at namespace scope in one file are
// initialised in the order they are declared.
const std::vector<utility::needs::Need> kNoNeedList;
const IndexedNeeds kNone(kNoNeedList);

// Keeps the order of the list, so comparing spans checks the order of emission as well as which
// fragments were chosen.
std::vector<std::string> spans(const std::vector<Fragment>& list) {
  std::vector<std::string> out;
  for (const Fragment& f : list)
    out.push_back(std::string(f.id.path_view()) + ":" + std::to_string(f.id.start) + "-" + std::to_string(f.id.end));
  return out;
}

TEST(CorePhase, Budgets) {
  // 1500 gives 125, a twelfth of it. A twelfth of 1000 would be only 83, so the floor of 120
  // applies, and it holds even for a budget of zero.
  EXPECT_EQ(core_budgets(1500).excerpt_allowance, 125u);
  EXPECT_EQ(core_budgets(1000).excerpt_allowance, 120u);
  const CoreBudgets zero = core_budgets(0);
  EXPECT_EQ(zero.core_budget, 0u);
  EXPECT_EQ(zero.per_file_cap, 0u);
  EXPECT_EQ(zero.excerpt_allowance, 120u);
  // A quarter of the budget may go to one file and two fifths to the core: 2000 and 3200 out of
  // 8000.
  EXPECT_EQ(core_budgets(8000).per_file_cap, 2000u);
  EXPECT_EQ(core_budgets(8000).core_budget, 3200u);
}

TEST(CorePhase, CutShortKeepsFirstLinesAndAMarker) {
  const Fragment f = make_fragment(
      {.path = "a.py", .start = 5, .end = 14, .tokens = 500, .symbol = "run", .content = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n"});
  const std::optional<Fragment> cut = cut_short(f, 6);  // each line costs 1 token + 1
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->content_view(), "a\nb\nc\n\u2026 [7 more lines of this change]");
  EXPECT_EQ(cut->id.start, 5u);
  EXPECT_EQ(cut->id.end, 7u);
  EXPECT_EQ(cut->kind, FragmentKind::Excerpt);
  EXPECT_EQ(cut->symbol, std::optional<std::string>("run"));
  EXPECT_GT(cut->token_count, 0u);
  EXPECT_EQ(cut_short(f, 0)->id.end, 5u);  // the first line is always kept
  EXPECT_FALSE(cut_short(make_fragment({.path = "a.py"}), 100));
}

TEST(CorePhase, NoCoreChangesNothing) {
  interval::SelectionState state = fresh_state(1000);
  EXPECT_TRUE(select_core_intervals({}, kNone, state, 1000, {}, {}, nullptr, nullptr).empty());
  EXPECT_TRUE(state.selected.empty());
  EXPECT_EQ(state.remaining, 1000u);
}

TEST(CorePhase, BudgetZeroEmitsOnlyEmptyFragments) {
  const Fragment empty = make_fragment({.path = "a.py", .start = 1, .end = 2, .tokens = 0});
  const Fragment full = make_fragment({.path = "b.py", .start = 1, .end = 3, .tokens = 50, .content = "x\ny\nz\n"});
  interval::SelectionState state = fresh_state(0);
  // The zero-token fragment fits into a budget of zero. The 50-token one does not, and it is
  // neither cut short nor reported as handled.
  const auto handled = select_core_intervals({empty, full}, kNone, state, 0, {}, {}, nullptr, nullptr);
  EXPECT_EQ(spans(state.selected), std::vector<std::string>{"a.py:1-2"});
  EXPECT_TRUE(handled.contains(empty.id));
  EXPECT_FALSE(handled.contains(full.id));
}

TEST(CorePhase, LowerPriorityFileGoesFirst) {
  const Fragment test = make_fragment({.path = "a_test.py", .start = 1, .end = 2, .tokens = 10});
  const Fragment code = make_fragment({.path = "z.py", .start = 1, .end = 2, .tokens = 10});
  // z.py has no entry and still goes before a file of priority 1, although a_test.py comes first
  // both by name and in the input.
  const FilePriorities priorities{{"a_test.py", 1}};
  interval::SelectionState state = fresh_state(1000);
  select_core_intervals({test, code}, kNone, state, 1000, {}, {}, &priorities, nullptr);
  EXPECT_EQ(spans(state.selected), (std::vector<std::string>{"z.py:1-2", "a_test.py:1-2"}));
}

TEST(CorePhase, HalfLengthExcerptIsUsed) {
  const Fragment f = make_fragment({.path = "a.py", .start = 1, .end = 40, .tokens = 400});
  const Fragment excerpt = make_fragment({.path = "a.py", .start = 10, .end = 29, .tokens = 100, .kind = FragmentKind::Excerpt});
  interval::SelectionState state = fresh_state(1000);
  const auto handled = select_core_intervals({f}, kNone, state, 1000, {}, {{f.id, excerpt}}, nullptr, nullptr);
  EXPECT_EQ(spans(state.selected), std::vector<std::string>{"a.py:10-29"});
  EXPECT_TRUE(handled.contains(f.id));
  EXPECT_TRUE(state.substituted_ids.contains(excerpt.id));
  EXPECT_EQ(state.remaining, 900u);
}

TEST(CorePhase, UnfittingRepresentativeIsCutShort) {
  std::string content;
  for (int i = 0; i < 200; ++i) content += "line_" + std::to_string(i) + " = compute(value_" + std::to_string(i) + ")\n";
  // 3000 tokens exceed the whole budget and neither a signature nor an excerpt is offered, so only
  // a shortened copy can be emitted.
  const Fragment f = make_fragment({.path = "a.py", .start = 1, .end = 200, .tokens = 3000, .content = content});
  interval::SelectionState state = fresh_state(1000);
  select_core_intervals({f}, kNone, state, 1000, {}, {}, nullptr, nullptr);
  ASSERT_EQ(state.selected.size(), 1u);
  const Fragment& cut = state.selected[0];
  EXPECT_EQ(cut.kind, FragmentKind::Excerpt);
  EXPECT_TRUE(cut.content_view().ends_with("more lines of this change]"));
  // The cut has a token count of its own, so the test sets an upper limit instead of an exact
  // number.
  EXPECT_LT(cut.token_count, 200u);
  EXPECT_LT(cut.id.end, 200u);
  EXPECT_TRUE(state.substituted_ids.contains(cut.id));
}

TEST(CorePhase, SignatureForCappedFunctionIsUpgradedInPlace) {
  const Fragment small = make_fragment({.path = "a.py", .start = 1, .end = 5, .tokens = 100});
  const Fragment big = make_fragment({.path = "a.py", .start = 10, .end = 40, .tokens = 450});
  const Fragment sig = make_fragment({.path = "a.py", .start = 10, .end = 11, .tokens = 30, .kind = FragmentKind::FunctionSignature});
  const Fragment other = make_fragment({.path = "b.py", .start = 1, .end = 5, .tokens = 60});
  interval::SelectionState state = fresh_state(2000);  // per-file cap 500, core budget 800
  const auto handled = select_core_intervals({other, small, big}, kNone, state, 2000, {{big.id, sig}}, {}, nullptr, nullptr);
  // 100 + 450 passes the per-file cap of 500, so the signature stands in at first. Once the core
  // is served the full function replaces it and is listed after b.py. The signature's 30 tokens
  // are given back, which is why they are missing from the sum below, and its interval is removed.
  EXPECT_EQ(spans(state.selected), (std::vector<std::string>{"a.py:1-5", "b.py:1-5", "a.py:10-40"}));
  EXPECT_EQ(state.remaining, 2000u - 100 - 450 - 60);
  EXPECT_FALSE(state.intervals.contains(sig.id));
  EXPECT_TRUE(state.intervals.contains(big.id));
  EXPECT_TRUE(handled.contains(big.id));
}

TEST(CorePhase, SignatureStaysWhenBudgetIsShort) {
  const Fragment small = make_fragment({.path = "a.py", .start = 1, .end = 5, .tokens = 100});
  const Fragment big = make_fragment({.path = "a.py", .start = 10, .end = 40, .tokens = 1000});
  const Fragment sig = make_fragment({.path = "a.py", .start = 10, .end = 11, .tokens = 30, .kind = FragmentKind::FunctionSignature});
  // After 100 and 30 tokens 870 are left. Even with the signature's 30 returned, the full 1000
  // could not be paid, so the signature remains.
  interval::SelectionState state = fresh_state(1000);
  select_core_intervals({small, big}, kNone, state, 1000, {{big.id, sig}}, {}, nullptr, nullptr);
  EXPECT_EQ(spans(state.selected), (std::vector<std::string>{"a.py:1-5", "a.py:10-11"}));
}

TEST(CorePhase, PendingFragmentUsesTheWholeBudget) {
  const Fragment a1 = make_fragment({.path = "a.py", .start = 1, .end = 5, .tokens = 50});
  // 500 tokens pass both limits noted below, but 950 are still left after a1, so the fragment is
  // emitted whole instead of being cut short.
  const Fragment a2 = make_fragment({.path = "a.py", .start = 10, .end = 20, .tokens = 500});
  interval::SelectionState state = fresh_state(1000);  // core budget 400, per-file cap 250
  const auto handled = select_core_intervals({a1, a2}, kNone, state, 1000, {}, {}, nullptr, nullptr);
  EXPECT_EQ(spans(state.selected), (std::vector<std::string>{"a.py:1-5", "a.py:10-20"}));
  EXPECT_EQ(handled.size(), 2u);
  EXPECT_EQ(state.remaining, 450u);
}

TEST(CorePhase, ContainedFragmentIsHandledWithoutEmission) {
  const Fragment outer = make_fragment({.path = "a.py", .start = 1, .end = 30, .tokens = 100});
  const Fragment inner = make_fragment({.path = "a.py", .start = 5, .end = 10, .tokens = 150});
  interval::SelectionState state = fresh_state(4000);
  const auto handled = select_core_intervals({outer, inner}, kNone, state, 4000, {}, {}, nullptr, nullptr);
  EXPECT_EQ(spans(state.selected), std::vector<std::string>{"a.py:1-30"});
  EXPECT_TRUE(handled.contains(inner.id));
}

TEST(CorePhase, EmissionsAreCommittedToTheUtility) {
  const Fragment f = make_fragment({.path = "a.py", .start = 1, .end = 5, .tokens = 50, .symbol = "handler"});
  // The need asks for the definition of the same symbol the fragment carries, so emitting that
  // fragment must record the pair as covered.
  const std::vector<utility::needs::Need> list{{"definition", "handler", nullptr, 1.0}};
  const IndexedNeeds needs(list);
  interval::SelectionState state = fresh_state(1000);
  select_core_intervals({f}, needs, state, 1000, {}, {}, nullptr, nullptr);
  EXPECT_TRUE(state.utility.coverage.contains({"definition", "handler"}));
}

}  // namespace
}  // namespace tavolin::interval
