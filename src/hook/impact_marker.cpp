/*
 * Names a pending change by its fingerprint and stores a report's first line under that name; no
 * name means nothing is stored.
 */
#include "hook/impact_marker.hpp"

#include "env/env.hpp"
#include "git/queries.hpp"
#include "hook/fingerprint.hpp"
#include "hook/records.hpp"

namespace tavolin::hook {

std::optional<std::string> impact_marker_name(const std::string& root, std::string_view range) {
  if (env::raw_value("TAVOLIN_NO_MARKER")) return std::nullopt;
  // When git cannot tell, the index counts as different, so no mark is left.
  if (range.empty() && git::index_differs_from_head(root).value_or(true)) return std::nullopt;
  std::optional<std::string> fingerprint = worktree_fingerprint(root, range.empty() ? "HEAD" : range);
  if (!fingerprint) return std::nullopt;
  return "id-" + *fingerprint;
}

void store_impact_marker(const std::optional<std::string>& name, std::string_view report_text, bool partial) {
  if (!name) return;
  // Without a line break find gives npos and the whole text is the first line.
  std::string_view first_line = report_text.substr(0, report_text.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  record_shown_report(*name, first_line, partial);
}

void record_impact_marker(const std::string& root, std::string_view range, std::string_view report_text,
                          bool partial) {
  store_impact_marker(impact_marker_name(root, range), report_text, partial);
}

}  // namespace tavolin::hook
