#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "graph_test_support.hpp"
#include "locate/document.hpp"
#include "locate/items.hpp"
#include "tokens/tokens.hpp"
#include "tokens/fragment_tokens.hpp"

namespace tavolin::locate {
namespace {

using graph::EdgeCategory;
using graph::testing::edge;
using graph::testing::fid;
using types::Fragment;
using types::FragmentKind;

TEST(LocateNextUp, CountsWhatFitsOnlyWhenNothingFitsNow) {
  struct Row {
    std::vector<uint32_t> ranked;
    uint64_t used;
    uint64_t expected;
  };
  const Row rows[] = {
      {{150, 40}, 300, 0},  // remaining 100 holds the smallest (40)
      {{150, 40}, 370, 0},  // remaining 30: allowance 130, the first (150) does not fit
      {{60, 50}, 370, 2},   // allowance 130 takes 60 then 50
      {{60, 50, 45}, 370, 2},  // stops at the first that does not fit
      {{}, 370, 0},
      {{200}, 900, 0},  // over budget: remaining 0, allowance 100
      {{80, 90}, 900, 1},
  };
  for (const Row& row : rows) {
    std::vector<Fragment> fragments(row.ranked.size());
    std::vector<const Fragment*> ranked;
    for (size_t i = 0; i < fragments.size(); ++i) {
      fragments[i].token_count = row.ranked[i];
      ranked.push_back(&fragments[i]);
    }
    EXPECT_EQ(next_up(ranked, row.used, 400), row.expected) << row.used;
  }
}

// Costs left uncounted are counted as the search reaches them, with the
// answer of costs counted up front.
TEST(LocateNextUp, CountsLeftCostsAsItReachesThem) {
  const std::string small = "a";
  const std::string large(3000, 'x');
  const uint32_t small_cost = tokens::fragment_token_cost(small);
  std::vector<Fragment> fragments(3);
  for (Fragment& f : fragments) {
    f.content = make_shared_text(large);
    tokens::leave_uncounted(f);
  }
  fragments[1].content = make_shared_text(small);
  const std::vector<const Fragment*> ranked = {&fragments[0], &fragments[1], &fragments[2]};
  // Nothing fits a remainder below the overhead, and no cost is counted to know
  // it; only the first, too large for the allowance, is counted after.
  EXPECT_EQ(next_up(ranked, 400 - (tokens::kFragmentTokenOverhead - 1), 400), 0u);
  EXPECT_EQ(fragments[1].token_count, tokens::kUncountedTokens);
  EXPECT_EQ(fragments[2].token_count, tokens::kUncountedTokens);
  // The small one fits the remainder: the search counts up to it and no further.
  EXPECT_EQ(next_up(ranked, 400 - small_cost, 400), 0u);
  EXPECT_EQ(fragments[1].token_count, small_cost);
  EXPECT_EQ(fragments[2].token_count, tokens::kUncountedTokens);
}

TEST(LocateGroup, TestBeforeTypeBeforeConfig) {
  struct Row {
    const char* path;
    FragmentKind kind;
    std::optional<std::string_view> group;
  };
  const Row rows[] = {
      {"tests/x.py", FragmentKind::Struct, "test"},
      {"src/x.py", FragmentKind::Struct, "type"},
      {"src/x.ts", FragmentKind::StructSignature, "type"},
      {"src/x.ts", FragmentKind::ClassSignature, "type"},
      {"src/x.py", FragmentKind::Class, std::nullopt},
      {"conf/app.YAML", FragmentKind::Section, "config"},
      {"deploy/.env", FragmentKind::Chunk, "config"},
      {"gradle.properties", FragmentKind::Chunk, "config"},
      {"Makefile", FragmentKind::Chunk, std::nullopt},
      {"dir.d/file", FragmentKind::Chunk, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(item_group(row.path, row.kind), row.group) << row.path;
}

TEST(LocateEdgeReasons, StrongestMassFirstThenCategoryName) {
  std::map<std::string_view, graph::CategoryMass> masses;
  masses["structural"] = {0.4, fid("/r/s.py"), 0.4};
  masses["semantic"] = {0.4, fid("/r/a.py"), 0.2};
  masses["config"] = {0.1, fid("/r/c.yaml"), 0.1};
  masses["history"] = {0.9, fid("/other/h.py"), 0.9};
  const std::vector<EdgeReason> reasons = format_entries(masses, "/r");
  ASSERT_EQ(reasons.size(), 4u);
  EXPECT_EQ(reasons[0].category, "history");
  EXPECT_EQ(reasons[0].from, "/other/h.py");  // outside the root: the whole path
  EXPECT_EQ(reasons[1].category, "semantic");
  EXPECT_EQ(reasons[1].from, "a.py");
  EXPECT_EQ(reasons[2].category, "structural");
  EXPECT_EQ(reasons[3].category, "config");
}

TEST(LocateRounding, HalvesAwayFromZero) {
  EXPECT_EQ(round_to(0.12345, 4), 0.1235);
  EXPECT_EQ(round_to(-0.125, 2), -0.13);
  EXPECT_EQ(round_to(0.0725, 3), 0.073);
}

Fragment fragment(const std::string& path, uint32_t start, uint32_t end, uint32_t tokens,
                  FragmentKind kind = FragmentKind::Function, std::optional<std::string> symbol = std::nullopt) {
  Fragment f = graph::testing::fragment(fid(path, start, end), kind, tokens);
  f.symbol = std::move(symbol);
  return f;
}

// A change in src/a.py, two chosen context fragments (one reached by an edge,
// one not connected) and three left-out candidates: one reached by an edge,
// one two hops away, one unconnected.
struct Fixture {
  pipeline::ScoredState state;
  pipeline::SelectionResult selection;

  Fixture() {
    state.root = "/r";
    state.budget = resource::RunBudget::unbounded();
    state.changed_files = {"/r/src/a.py"};
    const Fragment a = fragment("/r/src/a.py", 1, 2, 10);
    const Fragment b = fragment("/r/src/b.py", 1, 3, 20, FragmentKind::Struct, "Point");
    const Fragment c = fragment("/r/tests/c.py", 4, 4, 30, FragmentKind::Chunk);
    const Fragment d = fragment("/r/src/d.py", 1, 1, 40);
    const Fragment e = fragment("/r/src/e.py", 7, 9, 50);
    const Fragment f = fragment("/r/src/f.py", 1, 1, 60);
    state.fragments = {a, b, c, d, e, f};
    state.core_ids = {a.id};
    state.score.scores = {{a.id, 1.0}, {b.id, 0.3}, {c.id, 0.1}, {d.id, 0.2}, {e.id, 0.25}, {f.id, 0.05}};
    // Node numbers follow the natural order: a, b, d, e, f, then c (tests/ after src/).
    std::vector<types::FragmentId> ids = {a.id, b.id, d.id, e.id, f.id, c.id};
    state.score.graph = graph::testing::graph_of(
        ids, {edge(0, 1, 0.5, EdgeCategory::Semantic), edge(2, 1, 0.5, EdgeCategory::Structural),
              edge(1, 3, 0.5, EdgeCategory::Semantic)});
    selection.selected = {a, b, c};
    selection.budget_tokens = 1000;
    selection.selection_budget = 400;
    selection.tau = 0.05;
  }
};

// The left-out candidates of `count` fragments in score order, ties by
// identity and then by list position, as one stable sort of the list gives
// them. Read front to back the ranking orders itself in growing blocks; read
// at a far place first, it orders the rest at once.
void expect_stable_score_then_identity_order(uint32_t count) {
  pipeline::ScoredState state;
  const double scores[] = {0.5, 0.0, -0.0, 0.25, std::nan(""), 0.5, 1e-9};
  for (uint32_t i = 0; i < count; ++i) {
    const std::string path = "/r/f" + std::to_string(i % 37) + ".py";
    // Every ninth fragment repeats the identity of the one before it.
    const uint32_t start = i % 9 == 0 && i > 0 ? (i - 1) / 37 : i / 37;
    Fragment f = fragment(i % 9 == 0 && i > 0 ? "/r/f" + std::to_string((i - 1) % 37) + ".py" : path, start + 1,
                          start + 1, i);
    if (i % 11 != 0) state.score.scores[f.id] = scores[i % 7];
    state.fragments.push_back(std::move(f));
  }
  state.core_ids = {state.fragments[5].id, state.fragments[count - 2].id};
  const types::FragmentIdSet chosen = {state.fragments[17].id, state.fragments[400].id,
                                       state.fragments[count / 2].id};
  // Ties settle by node number where both are nodes, by identity where one is not.
  std::vector<types::FragmentId> nodes;
  for (uint32_t i = 0; i < state.fragments.size(); i += 3) nodes.push_back(state.fragments[i].id);
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  state.score.graph = graph::testing::graph_of(nodes, {});

  std::vector<std::pair<int64_t, const Fragment*>> expected;
  for (const Fragment& f : state.fragments) {
    if (chosen.contains(f.id) || state.core_ids.contains(f.id)) continue;
    const auto score = state.score.scores.find(f.id);
    expected.emplace_back(scoring::total_order_key(score == state.score.scores.end() ? 0.0 : score->second), &f);
  }
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->id < b.second->id;
  });
  const RankedCandidates front_to_back(state, chosen);
  ASSERT_EQ(front_to_back.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(front_to_back.at(i), expected[i].second) << i;
  const RankedCandidates far_first(state, chosen);
  for (size_t i : {size_t{1500}, size_t{0}, expected.size() - 1, size_t{63}, size_t{64}, size_t{700}})
    EXPECT_EQ(far_first.at(i), expected[i].second) << i;
}

// Enough fragments that the sort splits its work.
TEST(LocateRanked, StableScoreThenIdentityOrderOverManyFragments) { expect_stable_score_then_identity_order(3000); }

// The keys are taken in blocks: a list of several blocks ranks as one sort.
TEST(LocateRanked, StableOrderAcrossKeyBlocks) { expect_stable_score_then_identity_order(13000); }

TEST(LocateCollect, ItemsCarryTheirReasons) {
  Fixture fx;
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  ASSERT_EQ(doc.items.size(), 3u);
  std::string a, b, c;
  write_item(doc.items[0], a);
  write_item(doc.items[1], b);
  write_item(doc.items[2], c);
  EXPECT_EQ(a, R"({"path":"src/a.py","lines":"1-2","kind":"function","role":"changed","score":1.0,"tokens":10,)"
               R"("reasons":[{"type":"changed"}]})");
  EXPECT_EQ(b, R"({"path":"src/b.py","lines":"1-3","kind":"struct","symbol":"Point","group":"type","score":0.3,)"
               R"("tokens":20,"reasons":[{"type":"edge","category":"semantic","from":"src/a.py","mass":0.5},)"
               R"({"type":"proximity","seed_hops":1}]})");
  EXPECT_EQ(c, R"({"path":"tests/c.py","lines":"4-4","kind":"chunk","group":"test","score":0.1,"tokens":30,)"
               R"("reasons":[{"type":"post_pass"}]})");
  EXPECT_EQ(doc.summary.files, 3u);
  EXPECT_EQ(doc.summary.changed, 1u);
  EXPECT_EQ(doc.summary.context, 2u);
  EXPECT_EQ(doc.summary.tests, 1u);
  EXPECT_EQ(doc.item_count, 3u);
  EXPECT_EQ(doc.changed_files, std::vector<std::string>{"src/a.py"});
}

TEST(LocateCollect, OverflowRanksTheLeftOutWithTheirWhy) {
  Fixture fx;
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  ASSERT_EQ(doc.overflow.size(), 3u);
  EXPECT_EQ(doc.overflow_count, 3u);
  EXPECT_EQ(doc.overflow[0].path, "src/e.py");
  EXPECT_EQ(doc.overflow[0].lines, "7-9");
  EXPECT_EQ(doc.overflow[0].why, "semantic from src/b.py");
  EXPECT_EQ(doc.overflow[1].path, "src/d.py");
  EXPECT_EQ(doc.overflow[1].why, "2 hop(s) from a change");
  EXPECT_EQ(doc.overflow[2].path, "src/f.py");
  EXPECT_EQ(doc.overflow[2].why, "post-pass candidate");
  EXPECT_EQ(doc.overflow[2].score, 0.05);
  // 60 used of 400: the smallest candidate (40) fits, so nothing is next up.
  EXPECT_EQ(doc.coverage.next_up, 0u);
}

TEST(LocateCollect, CoverageAndConfidence) {
  Fixture fx;
  fx.state.changed_files.push_back("/r/src/gone.py");  // no fragment
  fx.state.changed_files.push_back("/r/src/f.py");      // fragments, none chosen, no edge
  fx.selection.selection_budget = 100;                 // 60 used: 40 left, the candidates need 40 first
  fx.state.fragments[3].token_count = 45;              // d: smallest is now 45
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  EXPECT_EQ(doc.coverage.zero_edge_files, std::vector<std::string>{"src/f.py"});
  EXPECT_EQ(doc.coverage.unrepresented_changed_files, std::vector<std::string>{"src/f.py"});
  EXPECT_EQ(doc.coverage.no_fragment_changed_files, std::vector<std::string>{"src/gone.py"});
  EXPECT_TRUE(doc.coverage.unparsed_files.empty());  // unreadable files are not unparsed
  // remaining 40 < 45: allowance 40 + 25 = 65 takes e (50) only.
  EXPECT_EQ(doc.coverage.next_up, 1u);
  // N 3, Z 1, S 2 (b, c), R 2/3: (1 - 1/3) * 2/3 = 0.444...
  EXPECT_EQ(doc.coverage.confidence, 0.44);
  fx.state.score.ppr_truncated = true;
  LocateDocument truncated;
  collect_candidates(truncated, fx.state, fx.selection);
  EXPECT_TRUE(truncated.coverage.ppr_truncated);
  EXPECT_EQ(truncated.coverage.confidence, 0.34);
}

TEST(LocateCollect, NoChoiceGivesNoItemsAndFullConfidence) {
  Fixture fx;
  fx.selection.selected.clear();
  fx.state.changed_files.clear();
  fx.selection.selection_budget = 1000;
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  EXPECT_TRUE(doc.items.empty());
  EXPECT_EQ(doc.summary.files + doc.summary.changed + doc.summary.context + doc.summary.tests, 0u);
  EXPECT_EQ(doc.coverage.next_up, 0u);
  EXPECT_EQ(doc.coverage.confidence, 1.0);
  EXPECT_EQ(doc.overflow_count, 5u);  // core fragments are never candidates
}

TEST(LocateCollect, EightyCandidatesListFifty) {
  Fixture fx;
  for (uint32_t i = 0; i < 77; ++i) fx.state.fragments.push_back(fragment("/r/many.py", i + 10, i + 10, 5));
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  EXPECT_EQ(doc.overflow.size(), 50u);
  EXPECT_EQ(doc.overflow_count, 80u);
  EXPECT_EQ(doc.overflow.back().why, "post-pass candidate");
}

TEST(LocateCollect, CredentialsInCommitTextsAndSymbolsAreRedacted) {
  Fixture fx;
  const std::string token = "ghp_" + std::string(36, 'a');
  fx.state.commit_message = "Rotate " + token;
  fx.selection.commit_messages = {"Rotate " + token, "Plain"};
  fx.selection.selected[1].symbol = token;
  fx.state.commit_count = 5;
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  EXPECT_EQ(doc.commit_message, "Rotate [REDACTED:github_token]");
  EXPECT_EQ(doc.commit_messages, (std::vector<std::string>{"Rotate [REDACTED:github_token]", "Plain"}));
  EXPECT_EQ(doc.items[1].symbol, "[REDACTED:github_token]");
  ASSERT_TRUE(doc.redactions);
  EXPECT_EQ(doc.redactions->count, 3u);
  EXPECT_EQ(doc.redactions->categories, std::vector<std::string>{"github_token"});
  EXPECT_EQ(doc.coverage.limit_reasons, std::vector<resource::LimitReason>{resource::LimitReason::SanitizationRedaction});
  EXPECT_EQ(doc.commit_count, 5u);
}

// A cancel that comes after the selection's last poll still marks the answer,
// which keeps the choice, the core first; the overflow, ranked over every
// fragment, is left out of the partial answer.
TEST(LocateCollect, ACancelAfterTheSelectionIsReported) {
  Fixture fx;
  fx.state.budget->cancel_flag()->store(true);
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  EXPECT_EQ(doc.coverage.limit_reasons, std::vector<resource::LimitReason>{resource::LimitReason::Cancelled});
  ASSERT_EQ(doc.items.size(), 3u);
  EXPECT_EQ(doc.items[0].path, "src/a.py");
  EXPECT_EQ(doc.items[0].role, std::optional<std::string_view>("changed"));
  EXPECT_EQ(doc.overflow_count, 0u);
  EXPECT_TRUE(doc.overflow.empty());
  EXPECT_EQ(doc.coverage.next_up, 0u);
}

TEST(LocateCollect, ProvenanceCarriesTheSelection) {
  Fixture fx;
  fx.selection.budget_requested = 1000;
  fx.selection.admission_active = true;
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  ASSERT_TRUE(doc.provenance && doc.provenance->selection);
  EXPECT_EQ(doc.provenance->selection->gate, "admission");
  EXPECT_EQ(doc.provenance->selection->budget_requested, 1000u);
  EXPECT_EQ(doc.budget_tokens, 1000u);
}

TEST(LocateCollect, GraphlessScorerStillLocates) {
  Fixture fx;
  fx.state.score.graph = {};
  LocateDocument doc;
  collect_candidates(doc, fx.state, fx.selection);
  ASSERT_EQ(doc.items.size(), 3u);
  EXPECT_EQ(doc.items[1].reasons.size(), 1u);
  EXPECT_EQ(doc.items[1].reasons[0].type, LocateReason::Type::PostPass);
  EXPECT_EQ(doc.coverage.zero_edge_files, std::vector<std::string>{"src/a.py"});
}

}  // namespace
}  // namespace tavolin::locate
