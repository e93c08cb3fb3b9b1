// The mark an impact report leaves for the hook: after build_impact returned
// a full-diff report, the hook treats that pending change as reviewed for a
// while instead of reviewing it again.
#pragma once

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

}  // namespace tavolin::hook
