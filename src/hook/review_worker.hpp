// The review worker: the impact of the change a commit will record, a pull
// request proposes, the agent just inspected or a landing command recorded,
// as the text the hook injects. It runs on a thread of its own so that the
// handler can give up at its deadline while the analysis still runs; it
// touches no Python object and writes no file.
#pragma once

#include <string>
#include <variant>

#include "hook/answers.hpp"
#include "hook/trigger.hpp"
#include "impact/report.hpp"
#include "util/channel.hpp"

namespace tavolin::hook {

// The token budget of a report the hook shows, and the analysis's time limit.
inline constexpr uint32_t kHookReportBudget = 600;
inline constexpr uint64_t kHookAnalysisSeconds = 20;

// The worker's one reply: an outcome tag alone ("error:pipeline", "empty"), or a review.
using WorkerReply = std::variant<std::string, Review>;

// Everything the worker needs; moved into its thread and owned there.
struct ReviewRequest {
  std::string root;
  std::string range;
  Trigger trigger;
  bool post_event = false;
  util::Sender<WorkerReply> reply;
};

// The sentence that names what was reviewed, by trigger and event.
std::string review_header(const Trigger& trigger, bool post_event);

// The rendered report's first line without its "\r\n" or "\n"; the whole
// text when it holds no line feed.
std::string first_line(const std::string& rendered);

// The review of an analysed report (empty reports are the caller's case):
// closing words and partial flag read before trimming, then the report
// trimmed to the hook's budget, rendered in the hook's form and wrapped.
Review review_of(impact::ImpactReport report, const Trigger& trigger, bool post_event);

// The thread body: analyses the range, sends at most one reply, then drops
// the sending end (a closed channel without a reply is a failed worker).
// Every failure is caught here; none leaves the thread.
void compose_review(ReviewRequest request) noexcept;

}  // namespace tavolin::hook
