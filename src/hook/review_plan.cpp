/*
 * Turns a repository root and a diff range into either a review plan or a tag that ends the call.
 * The change's fingerprint goes into every record name, so an edit that alters it gets fresh
 * records and a fresh attempt count.
 */
#include "hook/review_plan.hpp"

#include "hook/fingerprint.hpp"

namespace tavolin::hook {

PlanOrOutcome record_keys(const std::string& root, const std::string& range, const Trigger& trigger,
                          HookLogLine& log) {
  // Set before the early returns, so the log names the range for clean and incomplete outcomes
  // too.
  log.range = range;
  // A change git could not list is not clean: the call says it was not analysed.
  const PendingChange pending = pending_change(root, range);
  if (pending.state == PendingChange::State::Unknown) return std::string("incomplete");
  if (pending.state == PendingChange::State::Clean) return std::string("clean");
  const std::string& fingerprint = pending.fingerprint;
  const std::string id_name = key_with_suffix("id-" + fingerprint, log.session);
  std::optional<ShownReport> shown = read_shown_report(id_name, kSessionRecordMaxAge);
  if (!shown) shown = read_shown_report("id-" + fingerprint, kImpactRecordMaxAge);
  return ReviewPlan{root,
                    range,
                    id_name,
                    key_with_suffix("rec-" + fingerprint, log.session),
                    key_with_suffix("try-" + fingerprint, log.session),
                    std::move(shown),
                    trigger};
}

}  // namespace tavolin::hook
