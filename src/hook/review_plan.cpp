#include "hook/review_plan.hpp"

#include "hook/fingerprint.hpp"

namespace tavolin::hook {

PlanOrOutcome record_keys(const std::string& root, const std::string& range, const Trigger& trigger,
                          HookLogLine& log) {
  log.range = range;
  std::optional<std::string> fingerprint = worktree_fingerprint(root, range);
  if (!fingerprint) return std::string("clean");
  const std::string id_name = key_with_suffix("id-" + *fingerprint, log.session);
  std::optional<ShownReport> shown = read_shown_report(id_name, kSessionRecordMaxAge);
  if (!shown) shown = read_shown_report("id-" + *fingerprint, kImpactRecordMaxAge);
  return ReviewPlan{root,
                    range,
                    id_name,
                    key_with_suffix("rec-" + *fingerprint, log.session),
                    key_with_suffix("try-" + *fingerprint, log.session),
                    std::move(shown),
                    trigger};
}

}  // namespace tavolin::hook
