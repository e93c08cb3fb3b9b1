/*
 * Runs the impact analysis of one range and turns its report into the text the hook injects.
 * compose_review is the thread body: analyse_and_review yields an outcome tag or passes the report
 * on to review_of, where header, trimmed report and closing words are joined. The reply leaves
 * through the channel held in the request.
 */
#include "hook/review_worker.hpp"

#include <algorithm>

#include "impact/budget.hpp"
#include "impact/road.hpp"
#include "impact/text_report.hpp"

namespace tavolin::hook {
namespace {

// Visitor with one overload per trigger kind; a kind without a sentence here fails to compile in
// review_header.
struct HeaderOf {
  bool post_event;

  std::string operator()(const CommitTrigger&) const { return "tavolin reviewed the index this commit will record."; }
  std::string operator()(const LandedTrigger& landed) const {
    if (landed.other_pushed_refs == 0) return "tavolin reviewed what this " + landed.word + " recorded.";
    return "tavolin reviewed the first ref this " + landed.word + " moved; " +
           std::to_string(landed.other_pushed_refs) + " other pushed ref(s) are not analysed.";
  }
  std::string operator()(const PrTrigger&) const {
    return post_event ? "tavolin reviewed the pending change you just inspected."
                      : "tavolin reviewed the commits this pull request proposes.";
  }
  std::string operator()(const InspectTrigger& inspect) const {
    if (!post_event) return "tavolin reviewed the commits this pull request proposes.";
    if (!inspect.edited_files)
      return "tavolin reviewed every pending change in this checkout, which you just inspected; without a readable "
             "transcript it cannot tell this session's edits from another session's.";
    if (inspect.left_out > 0)
      return "tavolin reviewed the pending change this session and its subagents made, which you just inspected; " +
             std::to_string(inspect.left_out) +
             " other changed file(s) were not edited in this session or by its subagents and are not analysed.";
    return "tavolin reviewed the pending change you just inspected.";
  }
};

// "Check these callers" when the analysis found any caller, before trimming drops some.
std::string closing_words(const impact::ImpactReport& report) {
  const bool has_callers = std::any_of(report.changed.begin(), report.changed.end(),
                                       [](const impact::ChangedDefinition& d) { return !d.callers.empty(); });
  return has_callers ? "Check these callers" : "Check these";
}

WorkerReply analyse_and_review(const ReviewRequest& request) {
  auto report = impact::impact_scored_state(request.root, request.range, {}, scoring::ScoringMode::Ego, 0.6,
                                            kHookAnalysisSeconds);
  // No report means the analysis failed, while an empty one means it finished with nothing to
  // show; separate tags keep the two apart.
  if (!report) return std::string("error:pipeline");
  if (report->empty) return std::string("empty");
  return review_of(std::move(*report), request.trigger, request.post_event);
}

}  // namespace

std::string review_header(const Trigger& trigger, bool post_event) {
  return std::visit(HeaderOf{post_event}, trigger);
}

std::string first_line(const std::string& rendered) {
  const size_t end = rendered.find('\n');
  if (end == std::string::npos) return rendered;
  // Drops a carriage return only directly before the line feed: "ab\r\ncd" has its feed at 3 and
  // is cut at 2, giving "ab". The test for end > 0 keeps a text that starts with a line feed from
  // being read before its first byte.
  const size_t cut = end > 0 && rendered[end - 1] == '\r' ? end - 1 : end;
  return rendered.substr(0, cut);
}

Review review_of(impact::ImpactReport report, const Trigger& trigger, bool post_event) {
  const std::string closing = closing_words(report);
  const bool partial = !report.limits.empty();
  impact::fit_to_budget(report, kHookReportBudget, impact::hook_text_tokens);
  const std::string rendered = impact::render_text(report, impact::TextForm::Hook);
  Review review;
  review.text = review_header(trigger, post_event) + " What it reaches outside the diff:\n" + rendered + "\n" +
                closing + " before going on, or tell the user why they are unaffected.";
  // Taken from the rendered report, not from review.text, whose first line would be the header
  // sentence.
  review.detail = first_line(rendered);
  review.partial = partial;
  return review;
}

// An exception leaving a thread function would terminate the whole process, hence the catch-all
// around both analysis and send. The request is held by value, so its sending end lives until this
// call is over and closes with it.
void compose_review(ReviewRequest request) noexcept {
  try {
    WorkerReply reply = analyse_and_review(request);
    // A handler past its deadline no longer listens; the reply is then dropped.
    request.reply.send(std::move(reply));
  } catch (...) {
    // No reply: the sending end closes with the request, which the handler reads as a failed worker.
  }
}

}  // namespace tavolin::hook
