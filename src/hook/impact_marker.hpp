// The mark an impact report leaves for the hook: after build_impact returned
// a full-diff report, the hook treats that pending change as reviewed for a
// while instead of reviewing it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavolin::hook {

// Unless TAVOLIN_NO_MARKER is set (to any value, the empty one included):
// when `range` has a work-tree fingerprint in `root`, stores the first line
// of `report_text` (without its "\r\n" or "\n") under "id-" + fingerprint
// without session suffix, flagged `partial`. The empty range (the working
// tree against the index) is marked as "HEAD", and only while the index
// matches HEAD (and git can tell): its analysis never saw a staged change,
// which the "HEAD" fingerprint covers. Never fails.
void record_impact_marker(const std::string& root, std::string_view range, std::string_view report_text,
                          bool partial);

// The two halves of record_impact_marker, so that the name, which reads only
// git and the environment, can be taken while the report is being made: the
// record's name, or none where no mark is left; and the storing under it.
std::optional<std::string> impact_marker_name(const std::string& root, std::string_view range);
void store_impact_marker(const std::optional<std::string>& name, std::string_view report_text, bool partial);

}  // namespace tavolin::hook
