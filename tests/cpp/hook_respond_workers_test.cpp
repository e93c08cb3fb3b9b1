// The hook's workers: the review text around a rendered report, the search
// worker's per-symbol texts and layout-only names, and the wait for a reply
// that ends at the call's window whatever the worker does.
#include <gtest/gtest.h>

#include <thread>

#include "git_fixture.hpp"
#include "hook/review_worker.hpp"
#include "hook/search_worker.hpp"
#include "hook/worker_wait.hpp"
#include "impact/budget.hpp"
#include "impact/text_report.hpp"

namespace tavolin::hook {
namespace {

using testing::GitRepo;
using testing::TempDir;

// The line span and the evidence are the same for every caller, so tests tell callers apart by
// path and symbol alone.
impact::ImpactCaller caller_at(const std::string& path, const std::string& symbol) {
  impact::ImpactCaller caller;
  caller.path = path;
  caller.symbol = symbol;
  caller.lines = "4-5";
  caller.evidence = "resolved";
  return caller;
}

// Passing nullopt as the symbol gives a change that no name can be looked up by, and leaving out
// the callers gives one with nothing that reaches it.
impact::ChangedDefinition definition(const std::string& path, std::optional<std::string> symbol,
                                     std::vector<impact::ImpactCaller> callers = {}) {
  impact::ChangedDefinition changed;
  changed.path = path;
  changed.symbol = std::move(symbol);
  changed.lines = "1-2";
  changed.kind = "function";
  changed.callers = std::move(callers);
  return changed;
}

// Builds the report the way the tests need it: changed_files stays at a.py whatever paths the
// definitions carry. The empty flag is computed last, because report_is_empty has to see the
// definitions already moved in. Limits or layout-only entries that a test adds afterwards do not
// recompute it.
impact::ImpactReport report_with(std::vector<impact::ChangedDefinition> changed) {
  impact::ImpactReport report;
  report.name = "uncommitted changes";
  report.changed_files = {"a.py"};
  report.changed = std::move(changed);
  report.empty = impact::report_is_empty(report);
  return report;
}

// The header depends on the trigger and on whether the event came after the command. A commit
// reads the same both ways, while the pull request and inspect triggers share one sentence before
// the command and another after it. An inspection without an edited-files list speaks of every
// pending change; with a list, a left-out count of 0 gives the short sentence and 3 gives the long
// one with the number in it.
TEST(HookReviewHeader, NamesWhatWasReviewed) {
  const std::string pr = "tavolin reviewed the commits this pull request proposes.";
  const std::string inspected = "tavolin reviewed the pending change you just inspected.";
  const struct {
    Trigger trigger;
    bool post_event;
    std::string header;
  } cases[] = {
      {CommitTrigger{}, false, "tavolin reviewed the index this commit will record."},
      {CommitTrigger{}, true, "tavolin reviewed the index this commit will record."},
      {LandedTrigger{"commit", 0}, true, "tavolin reviewed what this commit recorded."},
      {LandedTrigger{"push", 2}, true,
       "tavolin reviewed the first ref this push moved; 2 other pushed ref(s) are not analysed."},
      {PrTrigger{}, false, pr},
      {InspectTrigger{}, false, pr},
      {PrTrigger{}, true, inspected},
      {InspectTrigger{std::vector<std::string>{"a.py"}, 0, false}, true, inspected},
      {InspectTrigger{}, true,
       "tavolin reviewed every pending change in this checkout, which you just inspected; without a readable "
       "transcript it cannot tell this session's edits from another session's."},
      {InspectTrigger{std::vector<std::string>{"a.py"}, 3, false}, true,
       "tavolin reviewed the pending change this session and its subagents made, which you just inspected; 3 other "
       "changed file(s) were not edited in this session or by its subagents and are not analysed."},
  };
  for (const auto& c : cases) EXPECT_EQ(review_header(c.trigger, c.post_event), c.header);
}

// Both the line feed and a carriage return before it are cut, and text without a line feed comes
// back whole.
TEST(HookReviewText, FirstLineDropsItsLineEnd) {
  EXPECT_EQ(first_line("head\r\nrest\n"), "head");
  EXPECT_EQ(first_line("head\nrest\n"), "head");
  EXPECT_EQ(first_line("no line feed"), "no line feed");
  EXPECT_EQ(first_line(""), "");
}

// Rebuilds the expected text by hand, trimming to the hook budget and rendering in hook form, then
// checks that review_of, given the untrimmed report, arrives at the same words between its header
// and its closing sentence.
TEST(HookReviewText, WrapsTheTrimmedHookFormReport) {
  impact::ImpactReport report = report_with({definition("a.py", "parse_args", {caller_at("b.py", "run")})});
  // Trimming works in place, so it is done on a copy and the full report is still there for
  // review_of.
  impact::ImpactReport trimmed = report;
  impact::fit_to_budget(trimmed, kHookReportBudget, impact::hook_text_tokens);
  const std::string rendered = impact::render_text(trimmed, impact::TextForm::Hook);
  // The rendered text brings its own line end, so the single line feed added below is enough to
  // leave a blank line before the closing sentence.
  ASSERT_EQ(rendered.back(), '\n');

  const Review review = review_of(report, CommitTrigger{}, false);
  EXPECT_EQ(review.text, "tavolin reviewed the index this commit will record. What it reaches outside the diff:\n" +
                             rendered + "\nCheck these callers before going on, or tell the user why they are unaffected.");
  // The detail is the first line of the rendered report, not the header sentence that opens the
  // review text.
  EXPECT_EQ(review.detail, first_line(rendered));
  EXPECT_FALSE(review.partial);
}

// This definition has no callers, so the closing sentence says "these" where the test above, with
// one caller, gets "these callers". The partial flag follows from the limit put on the report.
TEST(HookReviewText, ClosingWordsAndPartialComeFromTheAnalysedReport) {
  impact::ImpactReport report = report_with({definition("a.py", "parse_args")});
  report.limits = {resource::LimitReason::Deadline};
  const Review review = review_of(report, LandedTrigger{"commit", 0}, true);
  EXPECT_TRUE(review.partial);
  EXPECT_TRUE(review.text.ends_with("\n\nCheck these before going on, or tell the user why they are unaffected."))
      << review.text;
}

// A name is taken from between the :: and the opening parenthesis. The entry b.py:3-4 has no
// symbol and e.py::no_paren has no line span in parentheses, so neither gives a name; parse_args
// occurs in two files and is listed once, and Owner.run keeps its owner.
TEST(HookSearchWorker, LayoutOnlyLocationsGiveTheirSymbolsOnce) {
  impact::ImpactReport report;
  report.layout_only = {"a.py::parse_args (1-2)", "b.py:3-4", "c.py::parse_args (7-9)", "d.py::Owner.run (1-1)",
                        "e.py::no_paren"};
  EXPECT_EQ(layout_only_names(report), (std::set<std::string>{"Owner.run", "parse_args"}));
}

// Five changes give two texts. The two parse definitions share one text under their common name,
// and lookup gets one because it has an unresolved note even without callers. The z.py change has
// a caller but no symbol to be keyed by, and quiet has neither callers nor a note.
TEST(HookSearchWorker, OneTextPerSymbolWithSomethingToShow) {
  impact::ChangedDefinition unresolved = definition("c.py", "lookup");
  unresolved.unresolved = "no static caller resolved";
  impact::ImpactReport report = report_with({
      definition("a.py", "parse", {caller_at("x.py", "use_a")}),
      definition("z.py", std::nullopt, {caller_at("x.py", "use_z")}),
      definition("b.py", "parse", {caller_at("y.py", "use_b")}),
      definition("d.py", "quiet"),
      unresolved,
  });
  const std::map<std::string, std::string> texts = hook_report_text(report);
  ASSERT_EQ(texts.size(), 2u);
  // Asserted rather than expected, since at() below would throw if the key were absent.
  ASSERT_TRUE(texts.contains("parse"));
  EXPECT_TRUE(texts.contains("lookup"));
  const std::string& parse = texts.at("parse");
  EXPECT_NE(parse.find("a.py"), std::string::npos) << parse;
  EXPECT_NE(parse.find("b.py"), std::string::npos) << parse;
  // Within a shared text the definitions keep the order they have in the report. The two checks
  // above must come first, as the comparison of positions means little when one of the names was
  // not found.
  EXPECT_LT(parse.find("a.py"), parse.find("b.py")) << parse;
  EXPECT_EQ(parse.find("z.py"), std::string::npos) << parse;
  EXPECT_EQ(parse.find("d.py"), std::string::npos) << parse;
  EXPECT_EQ(report.changed.size(), 5u);  // the analysed report stays whole
}

// The same report is converted twice, before and after a limit is set, so the partial flag can
// only come from that limit. A symbol may be in both lists: parse has a text and is also named as
// cosmetic.
TEST(HookSearchWorker, ResultCarriesTheLimitsOfTheAnalysis) {
  impact::ImpactReport report = report_with({definition("a.py", "parse", {caller_at("x.py", "use")})});
  report.layout_only = {"a.py::parse (9-9)"};
  EXPECT_FALSE(search_result_of(report).partial);
  report.limits = {resource::LimitReason::Deadline};
  const SearchResult result = search_result_of(report);
  EXPECT_TRUE(result.partial);
  EXPECT_TRUE(result.texts.contains("parse"));
  EXPECT_TRUE(result.cosmetic.contains("parse"));
}

// The wait can end in three ways: with the reply itself, with an error text when the sender goes
// away silently, or with a timeout text.
TEST(HookWorkerWait, ReplyClosedChannelAndTimeout) {
  {
    // The sender is moved into the worker, which leaves the receiver here as the other end. The
    // window is counted from the time passed to wait_for_reply, not from the start of the worker.
    auto [sender, receiver] = util::make_channel<int>();
    start_detached([sender = std::move(sender)]() mutable { sender.send(7); });
    auto reply = wait_for_reply(std::move(receiver), platform::now());
    ASSERT_TRUE(std::holds_alternative<int>(reply));
    EXPECT_EQ(std::get<int>(reply), 7);
  }
  {
    auto [sender, receiver] = util::make_channel<int>();
    // The body is empty, but the capture matters: the sender is destroyed together with the
    // lambda, and that closes the channel. Captured by reference it would live on in this scope
    // and the wait would run into its window instead.
    start_detached([sender = std::move(sender)]() mutable {});  // ends without a reply
    auto reply = wait_for_reply(std::move(receiver), platform::now());
    EXPECT_EQ(std::get<std::string>(reply), "error:panic");
  }
  {
    // A call that began longer ago than the window does not wait at all.
    auto [sender, receiver] = util::make_channel<int>();
    // The start lies one second further back than the window, so the deadline has already passed.
    // The sender is still alive in this scope, which rules out the closed-channel answer.
    auto reply = wait_for_reply(std::move(receiver), platform::now() - kHookAnswerWindow - std::chrono::seconds(1));
    EXPECT_EQ(std::get<std::string>(reply), "timeout");
    EXPECT_FALSE(sender.send(1));  // the handler no longer listens; the send has no effect
  }
}

// Takes the one reply a worker has sent. If nothing was received the expectation records the
// failure and a default Reply is returned, so the empty optional is never dereferenced.
template <class Reply>
Reply receive(util::Receiver<Reply>& receiver) {
  std::optional<Reply> reply;
  EXPECT_EQ(receiver.recv(reply), util::RecvStatus::Received);
  return reply ? std::move(*reply) : Reply{};
}

// The workers are called directly here instead of through start_detached, and the reply is read
// from the channel after the call returns. A directory that is no repository makes both answer
// with the same pipeline error.
TEST(HookWorkers, PipelineFailureAndNothingPending) {
  TempDir not_a_repo;
  {
    auto [sender, receiver] = util::make_channel<WorkerReply>();
    compose_review(ReviewRequest{not_a_repo.path(), "HEAD", CommitTrigger{}, false, std::move(sender)});
    EXPECT_EQ(std::get<std::string>(receive(receiver)), "error:pipeline");
  }
  {
    auto [sender, receiver] = util::make_channel<SearchReply>();
    impact_worker(not_a_repo.path(), std::move(sender));
    EXPECT_EQ(std::get<std::string>(receive(receiver)), "error:pipeline");
  }
  GitRepo repo;
  repo.write("a.py", "def f():\n    return 1\n");
  repo.commit("base");
  auto [sender, receiver] = util::make_channel<WorkerReply>();
  // Everything written was committed, so there is no pending change against HEAD and the worker
  // answers "empty", which is distinct from an error.
  compose_review(ReviewRequest{repo.path(), "HEAD", InspectTrigger{}, true, std::move(sender)});
  EXPECT_EQ(std::get<std::string>(receive(receiver)), "empty");
}

// Runs the search worker on a real repository: one file defines a function, another imports and
// calls it, and only the definition is edited after the commit.
TEST(HookWorkers, SearchWorkerReportsTheEditedSymbol) {
  GitRepo repo;
  repo.write("core.py", "def parse_args(argv):\n    return list(argv)\n");
  repo.write("main.py", "from core import parse_args\n\n\ndef run(argv):\n    return parse_args(argv)\n");
  repo.commit("base");
  // Only the body changes and the edit stays uncommitted, so main.py can appear in the result
  // solely as the place of the caller.
  repo.write("core.py", "def parse_args(argv):\n    return list(argv)[1:]\n");
  auto [sender, receiver] = util::make_channel<SearchReply>();
  impact_worker(repo.path(), std::move(sender));
  const SearchReply reply = receive(receiver);
  ASSERT_TRUE(std::holds_alternative<SearchResult>(reply));
  // This reference points into reply, which therefore has to remain a named local for as long as
  // result is used.
  const SearchResult& result = std::get<SearchResult>(reply);
  ASSERT_TRUE(result.texts.contains("parse_args"));
  EXPECT_NE(result.texts.at("parse_args").find("main.py"), std::string::npos) << result.texts.at("parse_args");
}

}  // namespace
}  // namespace tavolin::hook
