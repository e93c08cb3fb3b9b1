// Landed-commit detection: after a landing command ran, which commits did it
// land? The Before snapshots taken at PreToolUse are compared with each
// repository as it is now; the commits a push published, or those the
// command added to HEAD, become a diff range reviewed like any other change.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hook/log.hpp"
#include "hook/review_plan.hpp"
#include "hook/snapshot.hpp"

namespace tavolin::hook {

// Reads and deletes the Before record of the command and session, then plans
// the review of the first repository where something landed (noting the
// landing word and the root in the log); "no-record" without a fresh
// readable record, "nothing-landed" when no repository landed anything.
PlanOrOutcome detect_landed_commits(std::string_view command, HookLogLine& log);

// The current remote refs that are new or moved since `before` and whose
// latest reflog entry was written by a push, in the current order.
std::vector<std::pair<std::string, std::string>> pushed_refs(const Before& before, const Before& now);

}  // namespace tavolin::hook
