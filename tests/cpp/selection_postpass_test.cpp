/*
 * Runs the whole post-pass on small hand-made inputs and checks which fragments come out, and in
 * which order. Each test fills a `Fixture` with fragments, a core and scores or a graph, then
 * calls `run` with a token budget, often again after changing one condition. Covered are the
 * coherence step, which brings in a definition, and the rescue step, which brings in files the
 * selection left uncovered. The last test checks how a path is split into components.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "graph_test_support.hpp"
#include "postpass/selection_postpass.hpp"
#include "selection_test_support.hpp"

namespace tavolin::postpass {
namespace {

using test_support::make_fragment;
using types::Fragment;
using types::FragmentKind;

// Inputs of one post-pass run. Members a test leaves alone stay empty, so the result depends only
// on what that test sets.
struct Fixture {
  scoring::ScoreResult score;
  std::vector<Fragment> state_fragments;
  types::FragmentIdSet core;
  std::vector<utility::needs::Need> needs;
  interval::FragmentMap excerpts;
  interval::FilePriorities priorities;
  interval::WeightMap overlap;

  PostpassResult run(uint32_t budget) {
    // No tau is given, so the default applies. Designated initializers must follow the declaration
    // order of the members.
    return run_selection({.score = score, .state_fragments = state_fragments, .core_ids = core, .needs = needs,
                          .excerpts = excerpts, .tau = std::nullopt, .objective = 1, .budget = budget,
                          .file_priorities = priorities, .overlap_weights = overlap});
  }
};

// Renders each fragment as "path:start-end" without sorting, so comparisons check the order as
// well as the members.
std::vector<std::string> paths_and_lines(const std::vector<Fragment>& fragments) {
  std::vector<std::string> out;
  for (const Fragment& f : fragments)
    out.push_back(std::string(f.id.path_view()) + ":" + std::to_string(f.id.start) + "-" + std::to_string(f.id.end));
  return out;
}

TEST(SelectionPostpass, CoherenceAddsTheFullDefinitionOfAUsedSymbol) {
  Fixture fx;
  const Fragment caller = make_fragment({.path = "a.py", .start = 1, .end = 5, .tokens = 10, .symbol = "caller"});
  const Fragment signature = make_fragment(
      {.path = "b.py", .start = 1, .end = 1, .tokens = 5, .kind = FragmentKind::FunctionSignature, .symbol = "helper"});
  const Fragment full = make_fragment({.path = "b.py", .start = 1, .end = 10, .tokens = 20, .symbol = "Helper"});
  fx.score.fragments = {caller, signature, full};
  fx.state_fragments = fx.score.fragments;
  fx.core = {caller.id};
  // The edge joins indices 0 and 1, caller to signature. The full definition has no edge of its
  // own and is expected in the signature's place, although their symbols differ in case.
  fx.score.graph = graph::testing::graph_of({caller.id, signature.id, full.id}, {graph::testing::edge(0, 1, 1.0)});
  const PostpassResult result = fx.run(1000);
  EXPECT_EQ(paths_and_lines(result.selected), (std::vector<std::string>{"a.py:1-5", "b.py:1-10"}));
  EXPECT_FALSE(result.admission_active);
  EXPECT_EQ(result.tau, 0.12);
  // The caller takes 10 of 20 tokens, and the definition needs 20.
  EXPECT_EQ(fx.run(20).selected.size(), 1u);  // the definition does not fit what is left
}

TEST(SelectionPostpass, RescueTakesOneStrongFragmentPerUncoveredFile) {
  Fixture fx;
  const Fragment core = make_fragment({.path = "a.py", .start = 1, .end = 5, .tokens = 10});
  const Fragment b1 = make_fragment({.path = "b.py", .start = 1, .end = 3, .tokens = 5});
  const Fragment b2 = make_fragment({.path = "b.py", .start = 10, .end = 12, .tokens = 5});
  const Fragment c = make_fragment({.path = "c.py", .start = 1, .end = 2, .tokens = 5});
  fx.score.fragments = {core};
  // The b.py and c.py fragments are missing from `score.fragments`, so they can come in only by
  // rescue. b2 stays out in every run, since b1 already covers its file.
  fx.state_fragments = {core, b1, b2, c};
  fx.core = {core.id};
  fx.score.scores = {{b1.id, 0.9}, {b2.id, 0.8}, {c.id, 0.1}};
  EXPECT_EQ(paths_and_lines(fx.run(1000).selected), (std::vector<std::string>{"a.py:1-5", "b.py:1-3"}));
  // Takes effect on the next run, because the post-pass reads this setting again each time. With
  // percentile 0 even the score of 0.1 qualifies.
  setenv("TAVOLIN_OP_RESCUE_MIN_SCORE_PERCENTILE", "0", 1);
  EXPECT_EQ(paths_and_lines(fx.run(1000).selected), (std::vector<std::string>{"a.py:1-5", "b.py:1-3", "c.py:1-2"}));
  setenv("TAVOLIN_OP_RESCUE_BUDGET_FRACTION", "0", 1);
  EXPECT_EQ(fx.run(1000).selected.size(), 1u);
  // Later tests in this process would otherwise inherit both values. A failed EXPECT does not end
  // the test, so these lines are still reached.
  unsetenv("TAVOLIN_OP_RESCUE_MIN_SCORE_PERCENTILE");
  unsetenv("TAVOLIN_OP_RESCUE_BUDGET_FRACTION");
}

// A signature is rescued on the score of the full definition it stands for,
// wherever the two stand in the list.
TEST(SelectionPostpass, RescueRatesASignatureByItsDefinition) {
  Fixture fx;
  const Fragment core = make_fragment({.path = "a.py", .start = 1, .end = 5, .tokens = 10});
  const Fragment full = make_fragment({.path = "b.py", .start = 3, .end = 40, .tokens = 200});
  const Fragment signature =
      make_fragment({.path = "b.py", .start = 3, .end = 3, .tokens = 4, .kind = FragmentKind::FunctionSignature});
  const Fragment other = make_fragment({.path = "c.py", .start = 1, .end = 2, .tokens = 5});
  fx.score.fragments = {core};
  fx.state_fragments = {core, full, other, signature};
  fx.core = {core.id};
  // The signature has no score of its own. It gets in on the 0.9 of the definition starting at the
  // same line, ahead of the 0.5 of c.py.
  fx.score.scores = {{full.id, 0.9}, {other.id, 0.5}};
  EXPECT_EQ(paths_and_lines(fx.run(1000).selected), (std::vector<std::string>{"a.py:1-5", "b.py:3-3"}));
}

TEST(SelectionPostpass, LowercaseComponents) {
  EXPECT_EQ(lowercase_components("/Src/Gen/X.c"), (std::set<std::string>{"\\", "src", "gen", "x.c"}));
  EXPECT_EQ(lowercase_components("a\\B/c"), (std::set<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace tavolin::postpass
