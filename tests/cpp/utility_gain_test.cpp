/*
 * Checks how a candidate fragment is rated for selection. Scores first give a cap on relevance,
 * which becomes part of a selection state; a candidate's coverage of the needs, together with
 * bonuses, then gives a gain, and the gain over its size and distance gives a density. Rating
 * takes the state as it stands, and committing a candidate changes it, so later ratings depend on
 * what was committed before. The last test holds candidates prepared once against ones rated
 * afresh through a whole series of commits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "interval/utility_gain.hpp"
#include "scoped_env.hpp"
#include "interval/relevance_cap.hpp"
#include "selection_test_support.hpp"

namespace tavolin::interval {
namespace {

using test_support::make_fragment;
using types::Fragment;
using types::FragmentKind;

// Each value gets a line of its own, and so an id of its own; otherwise equal scores would fall
// together in the map. The comma operator raises the line only after the assignment has used it.
types::FragmentIdMap<double> scores_of(std::vector<double> values) {
  types::FragmentIdMap<double> scores;
  uint32_t line = 1;
  for (double v : values) scores[types::fragment_id(make_shared_text("s.rs"), line, line)] = v, ++line;
  return scores;
}

// Without a positive score the cap is 1, and 0.004 is lifted to the minimum of 0.01. The spread
// cases fit the median plus twice the sample standard deviation: 0.2 and 0.4 give 0.3 + 2 x
// 0.141421 = 0.5828427, and 1, 1, 1, 10 give 1 + 2 x 4.5 = 10. Equal scores have no spread, so the
// cap is the score itself.
TEST(RelevanceCap, Table) {
  EXPECT_EQ(interval::r_cap_of({}, {}), 1.0);
  EXPECT_EQ(interval::r_cap_of({}, scores_of({0.0, -1.0})), 1.0);
  EXPECT_EQ(interval::r_cap_of({}, scores_of({0.004})), 0.01);
  EXPECT_EQ(interval::r_cap_of({}, scores_of({0.5})), 0.5);
  EXPECT_NEAR(interval::r_cap_of({}, scores_of({0.2, 0.4})), 0.5828427, 1e-6);
  EXPECT_EQ(interval::r_cap_of({}, scores_of({0.5, 0.5})), 0.5);
  EXPECT_DOUBLE_EQ(interval::r_cap_of({}, scores_of({1, 1, 1, 10})), 10.0);
  EXPECT_EQ(interval::r_cap_of({}, scores_of({1.0, INFINITY})), 1e-9);
}

// With 0.4 in the core only 0.2 is left, which has no spread and is its own cap. Were both
// counted, the result would be about 0.58, as in the table above.
TEST(RelevanceCap, CoreScoresNeverCount) {
  const auto scores = scores_of({0.2, 0.4});
  types::FragmentIdSet core;
  for (const auto& [id, score] : scores) {
    if (score == 0.4) core.insert(id);
  }
  EXPECT_EQ(interval::r_cap_of(core, scores), 0.2);
}

// The variable lowers the floor from 0.01 to 0.001, so 0.004 now stands. It has to be set before
// r_cap_of is called, and a floor remembered from an earlier call would fail here.
TEST(RelevanceCap, MinimumFromTheEnvironment) {
  test_support::ScopedEnv env("TAVOLIN_OP_SELECTION_R_CAP_MIN", "0.001");
  EXPECT_EQ(interval::r_cap_of({}, scores_of({0.004})), 0.004);
}

// Anchors are the directories of the core fragments; a file at the root gives the empty string,
// not a missing entry. With no scores the cap falls back to 1.
TEST(RelevanceCap, StateWithAnchorsAndFactors) {
  const types::FragmentIdSet core{types::fragment_id(make_shared_text("src/a/x.rs"), 1, 2),
                                  types::fragment_id(make_shared_text("main.rs"), 1, 2)};
  const interval::SelectionState state = interval::relevance_cap(core, {}, 500, {{"src/a/x.rs", 0.5}});
  EXPECT_EQ(state.utility.anchor_dirs, (std::set<std::string>{"src/a", ""}));
  EXPECT_EQ(state.remaining, 500u);
  EXPECT_EQ(state.utility.path_factors.at("src/a/x.rs"), 0.5);
  EXPECT_EQ(state.utility.eta, 0.2);
  EXPECT_EQ(state.utility.r_cap, 1.0);
  EXPECT_TRUE(state.selected.empty());
}

// The tests below work out their expected numbers from these values, so a change here shifts
// nearly all of them.
interval::UtilityState example_state() {
  interval::UtilityState s;
  s.eta = 0.2;
  s.structural_bonus_weight = 0.1;
  s.r_cap = 1.0;
  s.proximity_decay = 0.3;
  s.anchor_dirs = {"src"};
  return s;
}

// Objects at namespace scope in one file are initialised in the order they are defined, so each
// list has to stand before the index built from it.
const std::vector<Need> kParseHeaderList{{"definition", "parse_header", nullptr, 1.0}};
const IndexedNeeds kParseHeader(kParseHeaderList);
const std::vector<Need> kNoNeedList;
const IndexedNeeds kNoNeeds(kNoNeedList);

TEST(UtilityGain, WorkedExample) {
  interval::UtilityState state = example_state();
  const Fragment c = make_fragment({.path = "src/util/x.rs", .tokens = 100, .identifiers = {"parse_header"}});
  const CoverageDelta d = coverage_delta(c, kParseHeader, state, 0.5);
  // The coverage reached is 0.4, and the gain is its square root. The structural bonus is the
  // weight 0.1 times relevance 0.5 over the cap 1.
  EXPECT_NEAR(d.gain, 0.632456, 1e-6);
  EXPECT_DOUBLE_EQ(d.relatedness, 0.125);
  EXPECT_DOUBLE_EQ(d.structural, 0.05);
  EXPECT_NEAR(marginal_gain(c, kParseHeader, state, 0.5), 0.807456, 1e-6);
  // The sum 0.632456 + 0.125 + 0.05 = 0.807456 is divided by 100 tokens and by 1 + 0.3 x 1, as
  // src/util lies one step from the anchor src.
  EXPECT_NEAR(gain_density(c, kParseHeader, state, 0.5), 0.0062112, 1e-7);

  commit_candidate(c, kParseHeader, state, 0.5);
  const Fragment again = make_fragment({.path = "src/util/y.rs", .tokens = 100, .identifiers = {"parse_header"}});
  // The need is already covered to the same degree, so coverage and relatedness add nothing and
  // only the structural 0.05 remains.
  EXPECT_NEAR(marginal_gain(again, kParseHeader, state, 0.5), 0.05, 1e-12);
  // Only the first candidate was committed; the second was merely rated, and rating leaves the
  // objective as it was.
  EXPECT_NEAR(objective_value(state), std::sqrt(0.4) + 0.175, 1e-12);
}

// A candidate that matches no need gets no structural bonus either, unlike the repeated match in
// the worked example. Zero tokens give density 0 instead of a division by zero.
TEST(UtilityGain, NoCoverageNoGain) {
  const interval::UtilityState state = example_state();
  const Fragment c = make_fragment({.path = "src/x.rs", .tokens = 100, .identifiers = {"other"}});
  EXPECT_EQ(marginal_gain(c, kParseHeader, state, 0.5), 0.0);
  EXPECT_EQ(gain_density(c, kParseHeader, state, 0.5), 0.0);
  const Fragment empty = make_fragment({.path = "src/x.rs", .tokens = 0, .identifiers = {"parse_header"}});
  EXPECT_EQ(gain_density(empty, kParseHeader, state, 0.5), 0.0);
}

// Distance counts steps up and down the directory tree: from src/a to src/b is one up and one
// down. Dot segments and backslashes are normalised first, otherwise the fourth path would seem
// far from its own directory.
TEST(UtilityGain, DirectoryDistance) {
  EXPECT_EQ(anchor_distance("src/a/x.rs", {"src/b"}), 2u);
  EXPECT_EQ(anchor_distance("main.rs", {"src"}), 1u);
  EXPECT_EQ(anchor_distance("src/x.rs", {"src"}), 0u);
  EXPECT_EQ(anchor_distance("/r/./src\\a/x.rs", {"/r/src/a"}), 0u);
  interval::UtilityState state = example_state();
  state.anchor_dirs = {"src/a"};
  const Fragment c = make_fragment({.path = "src/b/x.rs", .tokens = 1, .identifiers = {"parse_header"}});
  const double raw = marginal_gain(c, kParseHeader, state, 0.5);
  // Two steps away with decay 0.3 gives 1 / (1 + 0.3 x 2) = 0.625, and one token leaves the size
  // out of the sum.
  EXPECT_NEAR(gain_density(c, kParseHeader, state, 0.5), raw * 0.625, 1e-12);
  // With no anchors there is no distance to measure, so the density is not reduced at all.
  state.anchor_dirs.clear();
  EXPECT_NEAR(gain_density(c, kParseHeader, state, 0.5), raw, 1e-12);
}

TEST(UtilityGain, CoverageRules) {
  interval::UtilityState state = example_state();
  state.eta = 0.0;  // l itself becomes the coverage
  state.structural_bonus_weight = 0.0;
  const SharedText path = make_shared_text("src/a.rs");
  const std::vector<Need> impact_list{{"impact", "invoice", path, 1.0}};
  const IndexedNeeds impact(impact_list);
  // Reads the first update only, which is enough because each need list here holds a single need.
  // No update counts as coverage 0.
  auto coverage = [&](const Fragment& c, const IndexedNeeds& needs) {
    const CoverageDelta d = coverage_delta(c, needs, state, 0.0);
    return d.updates.empty() ? 0.0 : d.updates[0].coverage;
  };
  // For an impact need, a bare symbol match is worth half as much in the need's own file (0.15) as
  // elsewhere (0.3). A signature is worth 0.7 and a mention among the identifiers 0.8. Names match
  // whatever their case.
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "src/a.rs", .symbol = "Invoice"}), impact), 0.15);
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "src/b.rs", .symbol = "Invoice"}), impact), 0.3);
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "src/b.rs", .kind = FragmentKind::ClassSignature, .symbol = "invoice"}), impact), 0.7);
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "src/b.rs", .identifiers = {"Invoice"}}), impact), 0.8);
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "src/b.rs", .symbol = "invoice"}), kParseHeader), 0.0);
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "src/b.rs", .symbol = "parse_header"}), kParseHeader), 0.5);

  const std::vector<Need> test_list{{"test", "parse", nullptr, 0.6}};
  const IndexedNeeds test(test_list);
  // Either a test path or a symbol starting with test_ gives the full 0.6, and other code that
  // mentions the name gets 0.3. A test file without the name covers nothing.
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "tests/test_p.py", .identifiers = {"parse"}}), test), 0.6);
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "src/p.py", .symbol = "test_x", .identifiers = {"parse"}}), test), 0.6);
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "src/p.py", .identifiers = {"parse"}}), test), 0.3);
  EXPECT_DOUBLE_EQ(coverage(make_fragment({.path = "tests/test_p.py"}), test), 0.0);

  state.path_factors = {{"src/b.rs", 0.1}};
  // The path factor multiplies the coverage: 0.8 x 0.1 = 0.08.
  EXPECT_NEAR(coverage(make_fragment({.path = "src/b.rs", .identifiers = {"invoice"}}), impact), 0.08, 1e-12);
}

TEST(UtilityGain, MentionsMatchLowerCasedNeedNamesOnce) {
  interval::UtilityState state = example_state();
  state.eta = 0.0;
  state.structural_bonus_weight = 0.0;
  const std::vector<Need> list{{"test", "\xc3\xa4rger", nullptr, 0.6}, {"test", "parse", nullptr, 0.6},
                               {"test", "parse", nullptr, 0.4}};
  const IndexedNeeds needs(list);
  // Spellings of one name cover each need of that name once; a non-ASCII capital lowers too.
  const CoverageDelta d = coverage_delta(
      make_fragment({.path = "src/p.py", .identifiers = {"PARSE", "Parse", "parse", "\xc3\x84RGER", "other"}}), needs,
      state, 0.0);
  // Two needs named parse and one for the non-ASCII name make three updates, although four of the
  // spellings match. The parse needs weigh 0.6 and 0.4 yet both read 0.3, so the weight is not
  // part of the coverage.
  ASSERT_EQ(d.updates.size(), 3u);
  for (const auto& update : d.updates) EXPECT_DOUBLE_EQ(update.coverage, 0.3);
}

// Relatedness vanishes at both ends: at a relevance as low as 0.02, and once the need is fully
// covered.
TEST(UtilityGain, RelatednessBonusBounds) {
  interval::UtilityState state = example_state();
  const Fragment c = make_fragment({.path = "src/x.rs", .tokens = 10, .identifiers = {"parse_header"}});
  EXPECT_EQ(coverage_delta(c, kParseHeader, state, 0.02).relatedness, 0.0);
  // The map and covered_total describe the same coverage, so a test that sets one by hand has to
  // set the other to match.
  state.coverage[{"definition", "parse_header"}] = 0.1;
  state.covered_total = 0.1;
  EXPECT_GT(coverage_delta(c, kParseHeader, state, 0.9).relatedness, 0.0);
  state.coverage[{"definition", "parse_header"}] = 1.0;
  state.covered_total = 1.0;
  EXPECT_EQ(coverage_delta(c, kParseHeader, state, 0.9).relatedness, 0.0);
  // A relevance above the cap counts as the cap.
  EXPECT_DOUBLE_EQ(coverage_delta(c, kParseHeader, state, 5.0).structural, 0.1);
}

TEST(UtilityGain, OwnIdentifiersWhenThereAreNoNeeds) {
  const interval::UtilityState state = example_state();
  const Fragment c = make_fragment({.path = "src/x.rs", .tokens = 10, .identifiers = {"alpha", "beta"}});
  const CoverageDelta d = coverage_delta(c, kNoNeeds, state, 0.5);
  EXPECT_EQ(d.updates.size(), 2u);
  EXPECT_EQ(d.relatedness, 0.0);
  // Each of the two identifiers stands in as a need of weight 0.5, reaching coverage 0.4 as in the
  // worked example.
  EXPECT_NEAR(d.gain, 2 * std::sqrt(0.4) * 0.5, 1e-12);
  EXPECT_EQ(coverage_delta(make_fragment({.path = "src/x.rs"}), kNoNeeds, state, 0.5).gain, 0.0);
}

// A candidate prepared once rates exactly as one rated afresh, however the
// choice has moved since.
TEST(UtilityGain, PreparedCandidatesRateAsFreshOnes) {
  const SharedText path = make_shared_text("src/a.rs");
  const std::vector<Need> mixed_list{{"definition", "parse_header", nullptr, 1.0},
                                     {"impact", "invoice", path, 0.7},
                                     {"test", "parse", nullptr, 0.6}};
  const IndexedNeeds mixed(mixed_list);
  // The mix reaches the separate branches: a path with a factor, a signature, two fragments of one
  // test file with different lines so that the path memo is used again, one with zero tokens, and
  // one that matches no need.
  const std::vector<Fragment> candidates = {
      make_fragment({.path = "src/a.rs", .tokens = 40, .symbol = "Invoice", .identifiers = {"Parse_Header"}}),
      make_fragment({.path = "src/b/x.rs", .tokens = 25, .kind = FragmentKind::FunctionSignature,
                     .symbol = "parse_header", .identifiers = {"invoice", "parse"}}),
      make_fragment({.path = "tests/test_p.py", .tokens = 60, .identifiers = {"parse", "other"}}),
      make_fragment({.path = "tests/test_p.py", .start = 5, .end = 6, .tokens = 30, .symbol = "check", .identifiers = {"parse"}}),
      make_fragment({.path = "lib/y.rs", .tokens = 0, .identifiers = {"parse_header"}}),
      make_fragment({.path = "lib/z.rs", .tokens = 15, .identifiers = {"nothing"}})};
  // Prepared one by one, or as a table does, through one memo of path facts.
  for (const IndexedNeeds* needs : {&mixed, &kNoNeeds}) {
    // The four pairs are all combinations of the two flags, so neither option may change a rating.
    for (const auto& [keep_own, shared_paths] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
      interval::UtilityState state = example_state();
      state.path_factors = {{"src/a.rs", 0.5}};
      // Built after path_factors is set, since the memo takes its facts from this state.
      PathFactsMemo paths(state);
      std::vector<PreparedCandidate> prepared;
      for (size_t i = 0; i < candidates.size(); ++i) {
        const double relevance = 0.1 * double(i + 1);
        prepared.push_back(shared_paths ? prepare_candidate(candidates[i], *needs, state, relevance, keep_own, paths)
                                        : prepare_candidate(candidates[i], *needs, state, relevance, keep_own));
      }
      // One round more than there are candidates: the last one rates everything after the final
      // commit, and the break keeps prepared[round] inside the vector.
      for (size_t round = 0; round <= candidates.size(); ++round) {
        for (size_t i = 0; i < candidates.size(); ++i) {
          // The same expression as at preparation, so both sides start from the identical double
          // and can be compared exactly, without a tolerance.
          const double relevance = 0.1 * double(i + 1);
          EXPECT_EQ(marginal_gain(prepared[i], *needs, state), marginal_gain(candidates[i], *needs, state, relevance));
          EXPECT_EQ(gain_density(prepared[i], *needs, state), gain_density(candidates[i], *needs, state, relevance));
        }
        if (round == candidates.size()) break;
        // Copied before either commit, so that both ways start from the same state and differ only
        // in how the candidate was rated.
        interval::UtilityState fresh = state;
        commit_candidate(prepared[round], *needs, state);
        commit_candidate(candidates[round], *needs, fresh, 0.1 * double(round + 1));
        EXPECT_EQ(objective_value(state), objective_value(fresh));
        EXPECT_EQ(state.covered_total, fresh.covered_total);
      }
    }
  }
}

}  // namespace
}  // namespace tavolin::interval
