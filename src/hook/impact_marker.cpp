#include "hook/impact_marker.hpp"

#include "env/env.hpp"
#include "git/queries.hpp"
#include "hook/fingerprint.hpp"
#include "hook/records.hpp"

namespace tavolin::hook {

void record_impact_marker(const std::string& root, std::string_view range, std::string_view report_text,
                          bool partial) {
  if (env::raw_value("TAVOLIN_NO_MARKER")) return;
  if (range.empty() && git::index_differs_from_head(root).value_or(true)) return;
  std::optional<std::string> fingerprint = worktree_fingerprint(root, range.empty() ? "HEAD" : range);
  if (!fingerprint) return;
  std::string_view first_line = report_text.substr(0, report_text.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  record_shown_report("id-" + *fingerprint, first_line, partial);
}

}  // namespace tavolin::hook
