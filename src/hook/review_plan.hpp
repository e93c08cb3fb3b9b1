// Review planning: a change found worth reviewing becomes a plan named after
// its work-tree fingerprint, carrying the names of its seen records for the
// session and any report an earlier review of the same change left.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hook/log.hpp"
#include "hook/records.hpp"
#include "hook/trigger.hpp"

namespace tavolin::hook {

struct ReviewPlan {
  std::string root;      // the repository's top level
  std::string range;     // the diff range to review
  std::string id_name;   // "id-" + fingerprint + session suffix: the shown report
  std::string rec_name;  // "rec-" ...: reviewed or recalled at a PreToolUse event
  std::string try_name;  // "try-" ...: the attempt counter
  std::optional<ShownReport> shown;  // a fresh earlier report of the same change
  Trigger trigger;
};

// A plan, or an outcome tag that ends the call in silence.
using PlanOrOutcome = std::variant<ReviewPlan, std::string>;

// Notes the range in the log, then plans the review of `range` in `root`;
// "clean" when nothing is pending, "incomplete" when git could not list what
// is (a review never completed is never passed off as clean). The shown
// report is the session's "id-" record (86400 s) or else the one build_impact
// leaves without session (900 s).
PlanOrOutcome record_keys(const std::string& root, const std::string& range, const Trigger& trigger,
                          HookLogLine& log);

}  // namespace tavolin::hook
