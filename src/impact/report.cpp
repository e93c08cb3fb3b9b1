// Labels and the empty test of the impact report.
#include "impact/report.hpp"

namespace tavolin::impact {

bool is_candidate(const ImpactCaller& caller) { return caller.evidence == "candidate"; }

bool is_untested(const ImpactCaller& caller) {
  // file_tested is not consulted, so a caller in a tested file still counts as untested when no
  // test link or registration names it.
  return !is_candidate(caller) && !caller.tested_by && !caller.registered_by;
}

std::string lines_text(uint32_t start, uint32_t end) { return std::to_string(start) + "-" + std::to_string(end); }

std::string definition_label(std::string_view path, const std::optional<std::string>& symbol, uint32_t start,
                             uint32_t end) {
  if (symbol) return std::string(path) + "::" + *symbol + " (" + lines_text(start, end) + ")";
  return std::string(path) + ":" + lines_text(start, end);
}

bool report_is_empty(const ImpactReport& report) {
  // Only these six lists count. A report holding just untracked files, layout-only files or
  // counters is empty here, whatever its `empty` field says.
  return report.changed.empty() && report.contracts.empty() && report.limits.empty() &&
         report.stale_references.empty() && report.unanalysed_files.empty() && report.lockfile_changes.empty();
}

}  // namespace tavolin::impact
