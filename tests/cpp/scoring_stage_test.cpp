/*
 * Checks the scoring stage from its parts up to the whole run: cutting excerpts around changed
 * lines, capping needs, choosing a scorer for a mode, and the token costs of fragments and of the
 * header. The early tests call each part alone; the later ones send fragments, changed ranges and
 * a diff through score_fragments and compare its output with what the parts give directly. Budgets
 * carry both the cancel flag into a run and the recorded limit reasons out of it, so each test
 * that reads the reasons makes its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "pipeline/scored_state.hpp"
#include "ppr/ppr_scorer.hpp"
#include "scoring/bm25.hpp"
#include "scoring/ego_scorer.hpp"
#include "scoring/fusion.hpp"
#include "scoring/scoring_stage.hpp"
#include "scoring_test_support.hpp"
#include "tokens/tokens.hpp"
#include "tokens/fragment_tokens.hpp"

namespace tavolin::scoring {
namespace {

using testing::frag;
using testing::range;
using types::FragmentKind;
using utility::needs::Need;

// A fragment of `lines` numbered lines ("line <n>") starting at `start`.
types::Fragment numbered(uint32_t start, uint32_t lines, FragmentKind kind = FragmentKind::Function) {
  // Each line carries its own file line number, so the text of an excerpt shows which lines were
  // cut. The end line is inclusive: start 30 with 20 lines ends at 49.
  std::string content;
  for (uint32_t n = start; n < start + lines; ++n) content += "line " + std::to_string(n) + "\n";
  return frag("/r/a.py", start, start + lines - 1, kind, content);
}

// Reduces an excerpt to its first and last line so that the table below can compare plain pairs;
// an empty result means no excerpt was made. The kind is checked on the way, for every case that
// yields one.
std::optional<std::pair<uint32_t, uint32_t>> window(const types::Fragment& fragment,
                                                    const std::vector<pipeline::ChangedRange>& ranges) {
  std::optional<types::Fragment> excerpt = excerpt_of(fragment, ranges);
  if (!excerpt) return std::nullopt;
  EXPECT_EQ(excerpt->kind, FragmentKind::Excerpt);
  return std::make_pair(excerpt->id.start, excerpt->id.end);
}

using Window = std::optional<std::pair<uint32_t, uint32_t>>;

TEST(Excerpts, WindowsAroundTheChangedLines) {
  struct Case {
    const char* name;
    uint32_t start, lines;
    std::vector<pipeline::ChangedRange> ranges;
    Window expected;
  };
  const Case cases[] = {
      {"one changed line in forty", 1, 40, {range("/r/a.py", 20, 1)}, std::make_pair(17u, 23u)},
      {"twelve lines, one change", 1, 12, {range("/r/a.py", 6, 1)}, std::make_pair(3u, 9u)},
      {"twelve lines, window too wide", 1, 12, {range("/r/a.py", 2, 1), range("/r/a.py", 10, 1)}, std::nullopt},
      {"eleven lines are shown whole", 1, 11, {range("/r/a.py", 6, 1)}, std::nullopt},
      {"a change at the first line", 1, 20, {range("/r/a.py", 1, 1)}, std::make_pair(1u, 4u)},
      {"a pure deletion at the top", 1, 20, {range("/r/a.py", 0, 0, 1, 2)}, std::make_pair(1u, 4u)},
      {"a range of another file", 1, 40, {range("/r/b.py", 20, 1)}, std::nullopt},
      {"a range outside the fragment", 1, 40, {range("/r/a.py", 60, 1)}, std::nullopt},
      {"a range running past the end", 30, 20, {range("/r/a.py", 47, 10)}, std::make_pair(44u, 49u)},
  };
  for (const Case& c : cases) EXPECT_EQ(window(numbered(c.start, c.lines), c.ranges), c.expected) << c.name;
}

TEST(Excerpts, TextKindAndBlankWindows) {
  const types::Fragment long_one = numbered(1, 40);
  std::optional<types::Fragment> excerpt = excerpt_of(long_one, {{range("/r/a.py", 20, 1)}});
  ASSERT_TRUE(excerpt);
  // The lines are joined without a newline after the last one, although the fragment's own text
  // ends in one.
  EXPECT_EQ(excerpt->content_view(), "line 17\nline 18\nline 19\nline 20\nline 21\nline 22\nline 23");
  EXPECT_EQ(excerpt->symbol, long_one.symbol);
  // The cut itself leaves the cost at zero; score_fragments fills it in for the excerpts it
  // returns.
  EXPECT_EQ(excerpt->token_count, 0u);
  EXPECT_TRUE(excerpt->identifiers.contains("line"));

  std::string blank_middle = "def f():\n";
  // One line, thirty blank ones and the return make the 32 lines of the fragment. A change at 15
  // gives the window 12-18, which is blank throughout, so there is nothing to show.
  for (int i = 0; i < 30; ++i) blank_middle += "\n";
  blank_middle += "    return 1\n";
  const types::Fragment blank = frag("/r/a.py", 1, 32, FragmentKind::Function, blank_middle);
  EXPECT_FALSE(excerpt_of(blank, {{range("/r/a.py", 15, 1)}}));
  // Size and changed line match the fragment that was cut above, so the kind alone decides:
  // excerpts and signatures are not cut again, a chunk is.
  EXPECT_FALSE(excerpt_of(numbered(1, 40, FragmentKind::Excerpt), {{range("/r/a.py", 20, 1)}}));
  EXPECT_FALSE(excerpt_of(numbered(1, 40, FragmentKind::FunctionSignature), {{range("/r/a.py", 20, 1)}}));
  EXPECT_TRUE(excerpt_of(numbered(1, 40, FragmentKind::Chunk), {{range("/r/a.py", 20, 1)}}));
}

TEST(NeedCap, KeepsTheHeaviestInCapOrderAndRecordsOnce) {
  auto budget = resource::RunBudget::unbounded();
  std::vector<Need> needs = {{"definition", "alpha", nullptr, 0.5},
                             {"impact", "beta", nullptr, 1.0},
                             {"definition", "gamma", nullptr, 1.0}};
  // Alpha, at 0.5, loses to the two needs at 1.0. Those tie, and gamma comes out ahead of beta
  // although it went in after it, so a cap that takes effect also reorders the list.
  cap_needs(needs, 2, budget.get());
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[0].kind, "definition");
  EXPECT_EQ(needs[0].name, "gamma");
  EXPECT_EQ(needs[1].kind, "impact");
  EXPECT_EQ(budget->reasons(), std::set<resource::LimitReason>{resource::LimitReason::NeedLimit});

  auto untouched = resource::RunBudget::unbounded();
  // Two needs under a cap of two are not over it: no reason is recorded, and the lighter zeta
  // stays in front of eta.
  std::vector<Need> few = {{"definition", "zeta", nullptr, 0.1}, {"impact", "eta", nullptr, 0.9}};
  cap_needs(few, 2, untouched.get());
  EXPECT_EQ(few[0].name, "zeta");  // below the cap the extraction order stays
  EXPECT_TRUE(untouched->reasons().empty());
}

// A null scorer also gives false, since dynamic_cast of a null pointer is null.
template <class Made>
bool is(const Scorer* scorer) {
  return dynamic_cast<const Made*>(scorer) != nullptr;
}

// The test of the scorer each mode must get; none for a byte that is no mode.
// Every mode is named here (a mode without its case does not build), so the
// byte loop below finds a mode that lacks its row.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
std::optional<bool (*)(const Scorer*)> expected_scorer(ScoringMode mode) {
  // There is no default label on purpose of the warning: with one, -Wswitch would stay silent
  // about a mode that has no case. Bytes that match no enumerator fall through to the empty
  // result.
  switch (mode) {
    case ScoringMode::Ppr: return is<PprScorer>;
    case ScoringMode::Ego: return is<EgoScorer>;
    case ScoringMode::Bm25: return is<Bm25Scorer>;
    case ScoringMode::Rrf: return is<RrfScorer>;
    case ScoringMode::Pit: return is<PitScorer>;
  }
  return std::nullopt;
}
#pragma GCC diagnostic pop

TEST(ScorerChoice, EveryModeHasTheRowOfItsScorer) {
  effective_config::ScoringKnobs knobs;
  knobs.graph_depth = 3;
  knobs.ppr_alpha = 0.25;
  // The counter is wider than a byte because a uint8_t would wrap from 255 to 0 and the loop would
  // not end.
  for (unsigned code = 0; code <= UINT8_MAX; ++code) {
    knobs.mode = static_cast<ScoringMode>(code);
    const auto expected = expected_scorer(knobs.mode);
    if (!expected) {
      // A byte without a mode must be refused with an exception rather than mapped to some scorer.
      EXPECT_THROW(scorer_for(knobs), std::out_of_range) << code;
      continue;
    }
    EXPECT_TRUE((*expected)(scorer_for(knobs).get())) << code;
    // The name in the row has to parse back to the same mode, which ties the row table to the
    // parser.
    EXPECT_EQ(parse_scoring_mode(mode_row(knobs.mode).name).value(), knobs.mode) << code;
  }
  knobs.mode = ScoringMode::Ppr;
  // The temporary scorer lives until the end of the full expression, so the raw pointer is still
  // valid when alpha is read.
  EXPECT_EQ(dynamic_cast<PprScorer*>(scorer_for(knobs).get())->alpha, 0.25);
  knobs.mode = ScoringMode::Ego;
  EXPECT_EQ(dynamic_cast<EgoScorer*>(scorer_for(knobs).get())->graph_depth, 3u);
}

TEST(ScoreFragments, CountsCutsSignsScoresAndExtracts) {
  std::string body = "def compute_total(items):\n";
  for (int i = 0; i < 38; ++i) body += "    total_value = helper_call(items)\n";
  body += "    return total_value\n";
  types::Fragment changed = frag("/r/a.py", 1, 40, FragmentKind::Function, body);
  changed.symbol = "compute_total";
  // frag sets the cost to the number of lines; zero marks it as not counted, so a positive cost
  // afterwards must come from the stage.
  changed.token_count = 0;
  types::Fragment other = frag("/r/b.py", 1, 3, FragmentKind::Function, "def helper_call(x):\n    return x\n");
  other.symbol = "helper_call";
  other.token_count = 0;
  const std::vector<pipeline::ChangedRange> ranges = {range("/r/a.py", 20, 1, 20, 1)};
  const std::string diff = "--- a/a.py\n+++ b/a.py\n@@ -20 +20 @@\n-    x = 1\n+    total_value = helper_call(items)\n";
  effective_config::ScoringKnobs knobs;
  knobs.mode = ScoringMode::Bm25;
  auto budget = resource::RunBudget::unbounded();
  ScoringOutput out = score_fragments({changed, other}, ranges, diff, knobs, "/r", {}, budget);

  ASSERT_GE(out.fragments.size(), 2u);
  EXPECT_EQ(out.fragments[0].id, changed.id);
  EXPECT_EQ(out.fragments[1].id, other.id);
  for (const types::Fragment& f : out.fragments) EXPECT_GT(f.token_count, 0u);
  // Whatever the stage appends after the two inputs must be a signature. The comparison relies on
  // the signature kinds standing at the end of the enum, from FunctionSignature on.
  for (size_t i = 2; i < out.fragments.size(); ++i) EXPECT_GE(out.fragments[i].kind, FragmentKind::FunctionSignature);
  EXPECT_EQ(out.core, types::FragmentIdSet{changed.id});
  ASSERT_EQ(out.excerpts.size(), 1u);
  const types::Fragment& excerpt = out.excerpts.at(changed.id);
  EXPECT_EQ(excerpt.id.start, 17u);
  EXPECT_EQ(excerpt.token_count, tokens::fragment_token_cost(excerpt.content_view()));
  EXPECT_GT(out.overlap_seed_weights.at(changed.id), 0.0);
  EXPECT_FALSE(out.score.scores.empty());
  EXPECT_GE(out.tokenization_ms, 0.0);
  EXPECT_TRUE(budget->reasons().empty());
}

// The stage cuts each core fragment against its own path's ranges: the same
// excerpts as excerpt_of against every range of the change.
TEST(ScoreFragments, ExcerptsAreTheCutsAgainstEveryRange) {
  const auto long_one = [](const std::string& path, uint32_t start) {
    std::string content;
    for (uint32_t n = start; n < start + 40; ++n) content += "value_" + std::to_string(n) + " = " + path + "\n";
    return frag(path, start, start + 39, FragmentKind::Function, content);
  };
  const std::vector<types::Fragment> fragments = {long_one("/r/a.py", 1), long_one("/r/a.py", 41),
                                                  long_one("/r/b/a.py", 1), long_one("/r/c.py", 1)};
  const std::vector<pipeline::ChangedRange> ranges = {range("/r/a.py", 20, 1),   range("/r/b/a.py", 5, 2),
                                                      range("/r/z.py", 3, 1),    range("/r/a.py", 60, 3),
                                                      range("/r/a.py", 24, 2),   range("/r/c.py", 2, 30),
                                                      {nullptr, 20, 1, 0, 0}};
  effective_config::ScoringKnobs knobs;
  knobs.mode = ScoringMode::Bm25;
  const ScoringOutput out = score_fragments(fragments, ranges, "", knobs, "/r", {}, resource::RunBudget::unbounded());
  size_t cut = 0;
  for (const types::Fragment& f : fragments) {
    SCOPED_TRACE(f.id.path_view());
    const std::optional<types::Fragment> expected = excerpt_of(f, ranges);
    const auto got = out.excerpts.find(f.id);
    // Presence is compared first and ends the test on a mismatch, so got is not dereferenced when
    // the stage made no excerpt.
    ASSERT_EQ(got != out.excerpts.end(), expected.has_value());
    if (!expected) continue;
    ++cut;
    EXPECT_EQ(got->second.id, expected->id);
    EXPECT_EQ(got->second.content_view(), expected->content_view());
  }
  EXPECT_EQ(cut, 3u);  // c.py's window covers too much of it
}

// A run stopped before scoring leaves every cost to its first reader, which
// counts what the stage would have counted.
TEST(ScoreFragments, AStoppedRunLeavesCostsToTheirReaders) {
  std::string body = "def compute_total(items):\n";
  for (int i = 0; i < 38; ++i) body += "    total_value = helper_call(items)\n";
  const std::vector<types::Fragment> fragments = {
      frag("/r/a.py", 1, 39, FragmentKind::Function, body),
      frag("/r/b.py", 1, 3, FragmentKind::Function, "def helper_call(x):\n    return x\n")};
  const std::vector<pipeline::ChangedRange> ranges = {range("/r/a.py", 20, 1, 20, 1)};
  effective_config::ScoringKnobs knobs;
  knobs.mode = ScoringMode::Bm25;
  auto whole = resource::RunBudget::unbounded();
  auto stopped = resource::RunBudget::from_timeout(300);
  // The flag is raised before the stage starts, so this run is already cancelled on entry.
  stopped->cancel_flag()->store(true);
  std::vector<types::Fragment> uncounted = fragments;
  for (types::Fragment& f : uncounted) f.token_count = 0;
  const ScoringOutput counted = score_fragments(uncounted, ranges, "", knobs, "/r", {}, whole);
  const ScoringOutput left = score_fragments(uncounted, ranges, "", knobs, "/r", {}, stopped);

  ASSERT_EQ(left.fragments.size(), counted.fragments.size());
  for (size_t i = 0; i < left.fragments.size(); ++i) {
    // The order of these three checks matters: tokens_of stores the count in the fragment, even
    // through the const output, so the uncounted mark has to be read before it is called.
    EXPECT_EQ(left.fragments[i].token_count, tokens::kUncountedTokens) << i;
    EXPECT_EQ(tokens::tokens_of(left.fragments[i]), counted.fragments[i].token_count) << i;
    EXPECT_EQ(left.fragments[i].token_count, counted.fragments[i].token_count) << i;  // kept once counted
  }
  EXPECT_TRUE(stopped->reasons().contains(resource::LimitReason::Cancelled));
}

TEST(HeaderTokens, ListedPathsRenamesAndTheSubject) {
  pipeline::ScoredState state;
  state.root = "/r";
  // With no paths and no message the header still costs 24, and that amount is part of each sum
  // below.
  EXPECT_EQ(pipeline::header_token_cost(state), 24u);

  state.renamed_files = {{"a.py", "b.py"}};
  // A rename puts both names on one line and adds 4 once for the pair.
  EXPECT_EQ(pipeline::header_token_cost(state), 4u + tokens::text_token_cost("a.py b.py\n") + 24u);

  pipeline::ScoredState lockfiles;
  lockfiles.root = "/r";
  lockfiles.lockfile_changes = {"Cargo.lock", "package-lock.json"};
  lockfiles.changed_files = {"/r/src/x.py", "/elsewhere/y.py"};
  lockfiles.commit_message = "Bump the locks";
  // Two changed files and two lockfiles add 4 each, making 16; the commit message adds its text
  // but no 4. The text is counted as one piece: message, changed files, then lockfiles. A path
  // under the root loses the /r/ prefix, and one outside it stays whole.
  EXPECT_EQ(pipeline::header_token_cost(lockfiles),
            16u + tokens::text_token_cost("Bump the locks\nsrc/x.py\n/elsewhere/y.py\nCargo.lock\npackage-lock.json\n") +
                24u);
}

}  // namespace
}  // namespace tavolin::scoring
