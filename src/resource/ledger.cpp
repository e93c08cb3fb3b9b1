// The ledger's split into limiting and capped reasons, and the completeness
// report built from it.
#include <algorithm>

#include "resource/run_budget.hpp"

namespace tavolin::resource {
namespace {

constexpr size_t kListedLimitedFiles = 20;

// Tells whether some file in the list was limited for this reason.
bool carries(const std::vector<LimitedFile>& files, LimitReason reason) {
  return std::any_of(files.begin(), files.end(), [&](const LimitedFile& f) { return f.second == reason; });
}

bool contains(const std::vector<LimitReason>& reasons, LimitReason reason) {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

// The exceeded evidence budget outranks every other reason. Capped reasons don't count here, so a
// ledger with only EdgeLimit is still "complete".
std::string_view completeness_status(const Ledger& ledger) {
  if (contains(ledger.limit_reasons, LimitReason::EvidenceBudgetExceeded)) return "degraded";
  return ledger.limit_reasons.empty() ? "complete" : "partial";
}

}  // namespace

Ledger RunBudget::ledger(const std::vector<LimitReason>& extra_reasons, const PathPredicate& accepts) const {
  // The set drops duplicates and sorts by enum value, which fixes the order of both output lists.
  std::set<LimitReason> merged = reasons();
  merged.insert(extra_reasons.begin(), extra_reasons.end());

  std::vector<LimitedFile> kept;
  for (LimitedFile& file : limited_files())
    if (accepts(file.first)) kept.push_back(std::move(file));

  Ledger out;
  for (LimitReason reason : merged) {
    // A per-file reason limits the answer only if an accepted file carries it. FragmentLimit met
    // only in refused files goes to capped, as EdgeLimit does, while Deadline is limiting.
    const bool limiting = is_per_file_reason(reason) ? carries(kept, reason) : !is_capped_reason(reason);
    (limiting ? out.limit_reasons : out.capped).push_back(reason);
  }
  for (LimitedFile& file : kept) {
    // The cut shortens the listing only; the reasons were already settled from all the accepted
    // files.
    if (out.limited_files.size() == kListedLimitedFiles) break;
    if (contains(out.limit_reasons, file.second)) out.limited_files.push_back(std::move(file));
  }
  return out;
}

std::optional<ResourceReport> RunBudget::report(const std::vector<LimitReason>& extra_reasons,
                                                const PathPredicate& accepts) const {
  Ledger split = ledger(extra_reasons, accepts);
  if (split.limit_reasons.empty() && split.capped.empty()) return std::nullopt;
  ResourceReport report;
  // The status must be taken before limit_reasons is moved out of the split below.
  report.status = completeness_status(split);
  report.counters = counters();
  // This list is subject to neither `accepts` nor the listing cap.
  for (LimitedFile& file : limited_files())
    if (file.second == LimitReason::NonUtf8Content) report.lossy_files.push_back(std::move(file.first));
  report.limit_reasons = std::move(split.limit_reasons);
  report.capped = std::move(split.capped);
  report.limited_files = std::move(split.limited_files);
  return report;
}

}  // namespace tavolin::resource
