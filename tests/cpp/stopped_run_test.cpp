// The quiet polls added inside long passes: a cancel or a passed deadline
// ends them, nothing else does, and they never move the test countdown; a
// discovered file's parse cut by a stopped run leaves no trace in the
// process-wide parse health.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "edges/semantic/c_family.hpp"
#include "edges/semantic/dotnet.hpp"
#include "edges/semantic/go/builder.hpp"
#include "edges/semantic/javascript.hpp"
#include "edges/semantic/jvm.hpp"
#include "edges/semantic/python/builder.hpp"
#include "edges/semantic/ruby.hpp"
#include "edges/semantic/rust_lang.hpp"
#include "edges/semantic/tags.hpp"
#include "edges/structural/sibling.hpp"
#include "parsers/parse_health.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/tree_sitter_strategy.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"
#include "semantic_test_support.hpp"

namespace tavolin {
namespace {

using resource::BudgetHandle;
using resource::LimitReason;
using resource::RunBudget;
using Reasons = std::set<LimitReason>;

BudgetHandle running_budget() { return RunBudget::from_timeout(300); }

// Raises the flag and nothing more. The reason appears in the budget once something checks it.
BudgetHandle cancelled_budget() {
  BudgetHandle budget = running_budget();
  budget->cancel_flag()->store(true);
  return budget;
}

// Zero seconds of wall time puts the deadline in the past from the start. The other limits are
// lifted so that none of them can be the cause of the stop.
BudgetHandle past_deadline_budget() {
  resource::ResourceLimits limits = resource::ResourceLimits::unlimited();
  limits.max_wall_secs = 0;
  return RunBudget::create(limits, resource::kUnlimited);
}

TEST(QuietPoll, StopsOnlyOnACancelOrAPassedDeadline) {
  const struct {
    const char* name;
    // A factory rather than a budget, so each case starts with its own budget and an empty set of
    // reasons.
    std::function<BudgetHandle()> make;
    bool goes_on;
    Reasons reasons;
  } cases[] = {{"running", running_budget, true, {}},
               {"cancelled", cancelled_budget, false, {LimitReason::Cancelled}},
               {"past its deadline", past_deadline_budget, false, {LimitReason::Deadline}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetHandle budget = c.make();
    EXPECT_EQ(budget->check(), c.goes_on);
    // Asked twice on purpose: the answer must not change, and the reasons below must still hold
    // just the one cause.
    EXPECT_EQ(budget->check(), c.goes_on);
    EXPECT_EQ(budget->reasons(), c.reasons);
    resource::BudgetScope scope(budget);
    // Index 0 is a multiple of 64, so the budget is consulted. Index 5 is not, so the call returns
    // true even for a stopped run; a loop using it notices a stop at its next multiple.
    EXPECT_EQ(resource::check_every(0, 64), c.goes_on);
    EXPECT_TRUE(resource::check_every(5, 64));  // off its stride it never looks
  }
  // With stride 1 each index is looked at, so this true comes from there being no current budget
  // and not from the stride.
  EXPECT_TRUE(resource::check_every(0, 1));  // no budget on the thread
}

// The countdown allows two polls. A hundred checks leave it untouched, the two polls use it up,
// and a check still passes at that point. The third poll is the one that stops the run, and from
// then on check reports the stop as well.
TEST(QuietPoll, NeverMovesTheTestCountdownButSeesItsStop) {
  test_support::ScopedEnv polls("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "2");
  BudgetHandle budget = RunBudget::from_timeout(300);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(budget->check());
  EXPECT_TRUE(budget->poll());
  EXPECT_TRUE(budget->poll());
  EXPECT_TRUE(budget->check());
  EXPECT_FALSE(budget->poll());
  EXPECT_FALSE(budget->check());
  EXPECT_EQ(budget->reasons(), Reasons{LimitReason::Deadline});
}

// Each builder that polls inside its passes builds nothing for a run
// cancelled before it, records "cancelled", and builds its whole map when
// nothing is cancelled.
TEST(QuietPoll, PolledBuildersEndWithACancelledRun) {
  using edges::testing::code;
  // Each language gets 300 files that refer to one shared name, enough for loops that look at the
  // budget at intervals to do so repeatedly.
  std::vector<types::Fragment> fragments;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    fragments.push_back(code("/r/pkg/f" + n + ".go", 1, 3, "package pkg\nfunc Shared" + n + "() { SharedName() }\n"));
    fragments.push_back(code("/r/py/m" + n + ".py", 1, 2, "from py.m0 import shared_name\nshared_name()\n"));
    fragments.push_back(code("/r/js/f" + n + ".js", 1, 1, "sharedName()"));
    fragments.push_back(code("/r/c/f" + n + ".c", 1, 2, "#include \"shared.h\"\nint f" + n + "(void) { return shared_c(); }\n"));
    fragments.push_back(code("/r/j/F" + n + ".java", 1, 2, "package j;\nclass F" + n + " extends Shared {}\n"));
    fragments.push_back(code("/r/rs/f" + n + ".rs", 1, 1, "use crate::shared::helper;"));
    fragments.push_back(code("/r/cs/F" + n + ".cs", 1, 3, "public class F" + n + " : Shared\n{\n}\n"));
    fragments.push_back(code("/r/rb/f" + n + ".rb", 1, 1, "class F" + n + " < Shared; end"));
  }
  // The definitions those references point to. Without them a builder could return an empty map
  // for a running budget, and an empty map after a cancel would prove nothing.
  fragments.push_back(code("/r/pkg/def.go", 1, 2, "package pkg\nfunc SharedName() {}\n"));
  fragments.push_back(code("/r/py/m0.py", 3, 4, "def shared_name():\n    pass\n"));
  fragments.push_back(code("/r/js/def.js", 1, 1, "function sharedName() {}"));
  fragments.push_back(code("/r/c/shared.h", 1, 1, "int shared_c(void);"));
  fragments.push_back(code("/r/j/Shared.java", 1, 2, "package j;\nclass Shared {}\n"));
  fragments.push_back(code("/r/rs/shared.rs", 1, 1, "pub fn helper() {}"));
  fragments.push_back(code("/r/cs/Shared.cs", 1, 3, "public class Shared\n{\n}\n"));
  fragments.push_back(code("/r/rb/shared.rb", 1, 2, "class Shared\nend"));
  fragments.push_back(code("/r/notes/a.txt", 1, 1, "rare_tag_probe"));  // a name rare enough for the tags
  fragments.push_back(code("/r/notes/b.txt", 1, 1, "rare_tag_probe"));
  const std::vector<std::pair<const char*, std::shared_ptr<edges::EdgeBuilder>>> builders = {
      {"go", std::make_shared<edges::semantic::go::GoEdgeBuilder>()},
      {"python", std::make_shared<edges::semantic::python::PythonEdgeBuilder>()},
      {"javascript", std::make_shared<edges::semantic::javascript::JavaScriptEdgeBuilder>()},
      {"tags", std::make_shared<edges::semantic::tags::TagsEdgeBuilder>()},
      {"cfamily", std::make_shared<edges::semantic::c_family::CFamilyEdgeBuilder>()},
      {"jvm", std::make_shared<edges::semantic::jvm::JVMEdgeBuilder>()},
      {"rust", std::make_shared<edges::semantic::rust_lang::RustEdgeBuilder>()},
      {"dotnet", std::make_shared<edges::semantic::dotnet::DotNetEdgeBuilder>()},
      {"ruby", std::make_shared<edges::semantic::ruby::RubyEdgeBuilder>()},
      {"sibling", std::make_shared<edges::structural::sibling::SiblingEdgeBuilder>()}};
  for (const auto& [name, builder] : builders) {
    SCOPED_TRACE(name);
    {
      // The running case comes first and shows that this input does give edges. Its block ends
      // before the cancelled budget is made current, so the two scopes do not nest.
      BudgetHandle budget = running_budget();
      resource::BudgetScope scope(budget);
      EXPECT_FALSE(builder->build(fragments, std::string_view("/r")).empty());
      EXPECT_EQ(budget->reasons(), Reasons{});
    }
    // Same builder and same fragments, so the flag is the one difference. The map must be empty,
    // not partly filled, and the sole reason is Cancelled.
    BudgetHandle budget = cancelled_budget();
    resource::BudgetScope scope(budget);
    EXPECT_TRUE(builder->build(fragments, std::string_view("/r")).empty());
    EXPECT_EQ(budget->reasons(), Reasons{LimitReason::Cancelled});
  }
}

// A parse cut by a stopped run gives no fragments and remembers nothing: the
// next request parses the same text whole and finds it clean.
TEST(QuietPoll, ACutParseLeavesNoParseHealth) {
  using parsers::tree_sitter_strategy::ParseOutcome;
  using parsers::tree_sitter_strategy::StopWithRunScope;
  const std::string text = "def cut_parse_probe_fn():\n    return 41\n";
  // One strategy object serves both parses, so state left in it by the cut parse would show in the
  // second one too.
  const parsers::tree_sitter_strategy::TreeSitterStrategy strategy;
  const SharedText path = make_shared_text("/r/cut_parse_probe.py");
  {
    // The budget is already cancelled when the parse begins, and the empty result is the caller's
    // one sign that it was cut.
    StopWithRunScope stopping(cancelled_budget());
    EXPECT_TRUE(strategy.parse(path, text).empty());
  }
  // Asked between the two parses: had the cut one been remembered as a failure for this path and
  // text, the answer would not be Clean.
  EXPECT_EQ(parsers::tree_sitter_strategy::parse_outcome(*path, text).kind, ParseOutcome::Kind::Clean);
  {
    // The same path and text under a running budget must now give fragments, so an empty result
    // was not kept from the first attempt.
    StopWithRunScope stopping(running_budget());
    EXPECT_FALSE(strategy.parse(path, text).empty());
  }
}

}  // namespace
}  // namespace tavolin
