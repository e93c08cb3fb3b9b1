/*
 * Checks the locate document from its text to the full request. write_document turns a filled
 * LocateDocument into JSON with a fixed member order, estimate_document_tokens gives its size in
 * tokens, and trim_to_budget uses up items until the document fits or only protected ones are
 * left. The last tests run build_locate_document on a small git repository and check how the
 * scored run is handed over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "git_fixture.hpp"
#include "locate/build_locate.hpp"
#include "locate/document.hpp"
#include "locate/trim.hpp"
#include "platform/canonical_path.hpp"
#include "scoped_env.hpp"

namespace tavolin::locate {
namespace {

using resource::LimitReason;

// Builds a ten-line item: start 20 gives "20-29". A changed item has the role and a single reason.
// A context item has no role and two reasons, an edge and a proximity of 2 hops, so its text is
// longer.
LocateItem item(std::string path, bool changed, uint32_t start = 1) {
  LocateItem i;
  i.path = std::move(path);
  i.lines = std::to_string(start) + "-" + std::to_string(start + 9);
  i.kind = "function";
  i.score = 0.5;
  i.tokens = 100;
  if (changed) {
    i.role = "changed";
    i.reasons.push_back({LocateReason::Type::Changed, {}, 0});
  } else {
    i.reasons.push_back({LocateReason::Type::Edge, EdgeReason{"semantic", "src/a.py", 0.125}, 0});
    i.reasons.push_back({LocateReason::Type::Proximity, {}, 2});
  }
  return i;
}

// Members without a value, such as symbol, group and role, are left out, but a token count of 0 is
// still written.
TEST(LocateText, BareItemHasSixMembers) {
  LocateItem bare;
  bare.path = "p.rs";
  bare.lines = "7-7";
  bare.kind = "chunk";
  bare.score = 1e-7;
  bare.reasons.push_back({LocateReason::Type::PostPass, {}, 0});
  std::string out;
  write_item(bare, out);
  EXPECT_EQ(out, R"({"path":"p.rs","lines":"7-7","kind":"chunk","score":1e-7,"tokens":0,"reasons":[{"type":"post_pass"}]})");
}

// The summary, item_count and items are written even when they are empty or zero, so a reader can
// rely on them.
TEST(LocateText, MinimalDocumentLeavesEmptyMembersOut) {
  LocateDocument doc;
  doc.name = "repo";
  doc.coverage.confidence = 0.5;                        // confidence alone is no coverage
  doc.coverage.capped = {LimitReason::EdgeLimit};       // nor are capped reasons
  doc.coverage.limited_files = {{"a.py", LimitReason::FileTooLarge}};
  EXPECT_EQ(write_document(doc),
            R"({"schema":"tavolin.locate.v1","name":"repo","budget_tokens":0,)"
            R"("summary":{"files":0,"changed":0,"context":0,"tests":0},"item_count":0,"items":[]})");
}

// Fills the members so that the whole order is pinned in one string. The expected text holds the
// engine version, so it has to change along with that version.
TEST(LocateText, EveryMemberInOrder) {
  LocateDocument doc;
  doc.name = "repo";
  doc.commit_message = "Fix\ttabs";
  doc.commit_messages = {"Fix"};
  doc.commit_count = 3;
  doc.changed_files = {"src/a.py"};
  doc.deleted_files = {"old.py"};
  doc.renamed_files = {{"x.py", "y.py"}};
  doc.lockfile_changes = {"uv.lock"};
  doc.ignored_changes = {"build/out"};
  doc.policy_excluded_count = 2;
  doc.budget_tokens = 900;
  doc.items = {item("src/a.py", true)};
  doc.summary = summarize_items(doc.items);
  doc.item_count = 1;
  doc.coverage.unparsed_files = {"src/a.py"};
  doc.coverage.zero_edge_files = {"src/z.py"};
  doc.coverage.ppr_truncated = true;
  doc.coverage.next_up = 4;
  doc.coverage.limit_reasons = {LimitReason::Deadline};
  doc.coverage.capped = {LimitReason::EdgeLimit};
  doc.coverage.limited_files = {{"big.py", LimitReason::FileTooLarge}};
  doc.coverage.unrepresented_changed_files = {"src/u.py"};
  doc.coverage.no_fragment_changed_files = {"src/n.py"};
  doc.coverage.confidence = 0.05;
  doc.provenance = effective_config::Provenance{};
  // An empty build is left out of the engine object, as the expected text shows.
  doc.provenance->engine.build = "";
  doc.provenance->effective_config_hash = "00ff";
  doc.provenance->input.diff_range = "HEAD~1";
  // The empty second value is left out as well, and tau goes through the compact float form, hence
  // 2.5e16.
  doc.provenance->selection = effective_config::ProvenanceSelection{900, std::nullopt, 2.5e16, "none"};
  doc.overflow = {{"src/o.py", "1-2", 0.25, 12, "post-pass candidate"}};
  // The count is written as given and need not match the listed rows: one row is listed here and
  // seven are counted.
  doc.overflow_count = 7;
  doc.redactions = sanitize::RedactionSummary{1, {"github_token"}};
  EXPECT_EQ(write_document(doc),
            R"({"schema":"tavolin.locate.v1","name":"repo","commit_message":"Fix\ttabs","commit_messages":["Fix"],)"
            R"("commit_count":3,"changed_files":["src/a.py"],"deleted_files":["old.py"],)"
            R"("renamed_files":[{"from":"x.py","to":"y.py"}],"lockfile_changes":["uv.lock"],)"
            R"("ignored_changes":["build/out"],"policy_excluded_count":2,"budget_tokens":900,)"
            R"("summary":{"files":1,"changed":1,"context":0,"tests":0},"item_count":1,)"
            R"("items":[{"path":"src/a.py","lines":"1-10","kind":"function","role":"changed","score":0.5,)"
            R"("tokens":100,"reasons":[{"type":"changed"}]}],)"
            R"("coverage":{"unparsed_files":["src/a.py"],"zero_edge_files":["src/z.py"],"ppr_truncated":true,)"
            R"("next_up":4,"limit_reasons":["deadline"],"capped":["edge_limit"],)"
            R"("limited_files":[{"path":"big.py","reason":"file_too_large"}],)"
            R"("unrepresented_changed_files":["src/u.py"],"no_fragment_changed_files":["src/n.py"],)"
            R"("confidence":0.05},)"
            R"("provenance":{"schema":"tavolin.provenance.v1","engine":{"name":"tavolin","version":"1.19.1"},)"
            R"("input":{"diff_range":"HEAD~1","working_tree":false},"effective_config_hash":"00ff",)"
            R"("selection":{"budget_tokens":900,"tau":2.5e16,"gate":"none"}},)"
            R"("overflow":[{"path":"src/o.py","lines":"1-2","score":0.25,"tokens":12,"why":"post-pass candidate"}],)"
            R"("overflow_count":7,"redactions":{"count":1,"categories":["github_token"]}})");
}

// The overflow rows are left out of the estimate, so listing candidates takes no budget from the
// items. The count is estimated like other members: at 0 it is not in the text, and at 12345 it
// adds some.
TEST(LocateEstimate, OverflowDoesNotCountButItsCountDoes) {
  LocateDocument doc;
  doc.name = "repo";
  doc.items = {item("src/a.py", true)};
  const uint32_t base = estimate_document_tokens(doc);
  doc.overflow = {{"src/o.py", "1-2", 0.25, 12, "post-pass candidate"}, {"src/p.py", "3-4", 0.2, 9, "x"}};
  EXPECT_EQ(estimate_document_tokens(doc), base);
  doc.overflow_count = 12345;
  EXPECT_GT(estimate_document_tokens(doc), base);
}

// Changed a.py (first), context x, changed a.py again, context y, changed b.py.
LocateDocument trim_fixture(uint32_t budget) {
  LocateDocument doc;
  doc.name = "repo";
  doc.budget_tokens = budget;
  doc.items = {item("src/a.py", true, 1), item("src/x.py", false), item("src/a.py", true, 20), item("src/y.py", false),
               item("src/b.py", true)};
  doc.summary = summarize_items(doc.items);
  doc.item_count = doc.items.size();
  // Starts at 2 and not 0, to show that trimming adds to the count instead of setting it.
  doc.overflow_count = 2;
  doc.coverage.limit_reasons = {LimitReason::Deadline, LimitReason::SanitizationRedaction};
  return doc;
}

// A budget of 1 can't be met, so trimming stops at what it must keep. Both context items and the
// second item of src/a.py go, which takes the overflow count from 2 to 5. The summary and
// item_count are brought up to date as well.
TEST(LocateTrim, TinyBudgetKeepsTheFirstChangedItemOfEachFile) {
  LocateDocument doc = trim_fixture(1);
  trim_to_budget(doc);
  ASSERT_EQ(doc.items.size(), 2u);
  EXPECT_EQ(doc.items[0].path, "src/a.py");
  EXPECT_EQ(doc.items[0].lines, "1-10");
  EXPECT_EQ(doc.items[1].path, "src/b.py");
  EXPECT_EQ(doc.overflow_count, 5u);
  EXPECT_EQ(doc.item_count, 2u);
  EXPECT_EQ(doc.summary.changed, 2u);
  EXPECT_EQ(doc.summary.context, 0u);
  // The new reason stands between the two that were there, so it is put in order and not appended.
  EXPECT_EQ(doc.coverage.limit_reasons, (std::vector<LimitReason>{LimitReason::Deadline,
                                                                  LimitReason::SelectionBudgetExceeded,
                                                                  LimitReason::SanitizationRedaction}));
}

TEST(LocateTrim, ContextItemsGoFromTheEndFirst) {
  LocateDocument doc = trim_fixture(0);
  // Measured with budget 0, where nothing is trimmed. One token less than this is just too small
  // for all five items.
  const uint32_t full = estimate_document_tokens(doc);
  doc.budget_tokens = full - 1;
  trim_to_budget(doc);
  ASSERT_EQ(doc.items.size(), 4u);
  EXPECT_EQ(doc.items[1].path, "src/x.py");  // y, the last context item, went
  EXPECT_EQ(doc.items[3].path, "src/b.py");
  EXPECT_EQ(doc.overflow_count, 3u);
  // The estimate is taken again, because trimming itself changes the text: the budget, the
  // overflow count and the limit reasons are all different now.
  EXPECT_LE(estimate_document_tokens(doc), doc.budget_tokens);
}

// A budget of 0 means no limit, not an empty document. In both cases no limit reason is added.
TEST(LocateTrim, ZeroOrAmpleBudgetChangesNothing) {
  for (uint32_t budget : {0u, 100000u}) {
    LocateDocument doc = trim_fixture(budget);
    trim_to_budget(doc);
    EXPECT_EQ(doc.items.size(), 5u);
    EXPECT_EQ(doc.overflow_count, 2u);
    EXPECT_EQ(doc.coverage.limit_reasons.size(), 2u);
  }
}

// The root does not exist, so a run that had started would fail for another reason. The message
// about tau shows that its check comes first.
TEST(LocateRequestFlow, BadTauFailsBeforeTheRun) {
  for (double tau : {-0.5, std::nan(""), std::numeric_limits<double>::infinity()}) {
    LocateRequest request;
    request.scored.repo_root = "/nonexistent/root";
    request.tau = tau;
    auto text = build_locate_document(request);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message().starts_with("tau must be a finite value >= 0, got ")) << tau;
  }
}

// The scored run goes to the given release once the text is written, and the
// text is the one of a run freed in the call.
TEST(LocateRequestFlow, HandsTheRunToItsRelease) {
  testing::GitRepo git;
  testing::TempDir cache;
  // Points the token cache at a directory of this test's own. It is declared after that directory
  // and so destroyed before it.
  test_support::ScopedEnv cache_dir("TAVOLIN_TOKEN_CACHE_DIR", cache.path().c_str());
  git.write("shop.py", "def compute_total(prices):\n    total = 0\n    return total\n");
  // cart.py calls the function that the second commit changes, but is not changed itself. The
  // range HEAD~1..HEAD thus has one changed file and one that is tied to it only by the call.
  git.write("cart.py", "from shop import compute_total\n\ndef checkout(prices):\n    return compute_total(prices)\n");
  git.commit("first");
  git.write("shop.py", "def compute_total(prices):\n    total = 1\n    return total\n");
  git.commit("second");
  LocateRequest request;
  // The root is made canonical first, since it is compared with the root of the released run
  // below.
  request.scored.repo_root = platform::canonicalize_without_verbatim_prefix(git.path()).value();
  request.scored.target = pipeline::RunTarget::range("HEAD~1..HEAD");
  request.scored.timeout_secs = 60;

  std::vector<pipeline::ScoredState> released;
  // The callback moves the run into a vector declared outside the call, so its fragments can still
  // be read after the call returns.
  auto handed = build_locate_document(request, [&](pipeline::ScoredState&& run) { released.push_back(std::move(run)); });
  ASSERT_TRUE(handed) << handed.error().message();
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].root, request.scored.repo_root);
  EXPECT_FALSE(released[0].fragments.empty());
  auto freed_here = build_locate_document(request);
  ASSERT_TRUE(freed_here) << freed_here.error().message();
  // Equal texts also need two runs over the same repository to give the same document, byte for
  // byte.
  EXPECT_EQ(*handed, *freed_here);
}

// Without a budget or tau, the empty selection gets 0 and 0.05. A given budget fills all three
// budget fields alike, and the commit messages come from the state.
TEST(LocateRequestFlow, EmptySelectionDefaults) {
  pipeline::ScoredState state;
  state.commit_messages = {"one"};
  const pipeline::SelectionResult none = empty_selection(state, std::nullopt, std::nullopt);
  EXPECT_EQ(none.tau, 0.05);
  EXPECT_EQ(none.budget_tokens, 0u);
  EXPECT_EQ(none.commit_messages, state.commit_messages);
  const pipeline::SelectionResult given = empty_selection(state, 300, -0.0);
  EXPECT_EQ(given.budget_tokens, 300u);
  EXPECT_EQ(given.selection_budget, 300u);
  EXPECT_EQ(given.budget_requested, 300u);
  // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the given tau was kept as it
  // was.
  EXPECT_TRUE(std::signbit(given.tau));
}

}  // namespace
}  // namespace tavolin::locate
