// The raw patch of a diff range as a front end may show it: every file
// section that must not be disclosed (secret, ignored, a lockfile, outside
// the root, or of a file that cannot be identified) dropped whole, and
// credential-shaped text redacted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "sanitize/redaction.hpp"
#include "util/result.hpp"

namespace tavolin::sanitize {

struct RawDiff {
  std::string text;
  RedactionSummary summary;
};

// The kept sections of `patch`, in order, ending with a line feed; the empty
// text when none is kept. `root` is the directory git ran in. An ignore check
// stopped by a deadline or a cancel is that error, never an emptied patch.
Result<std::string, git::GitError> disclosable_patch(const std::string& root, std::string_view patch);

// The patch of `diff_range` (none: the working tree) below `paths`, with
// three lines of context, made disclosable and redacted.
Result<RawDiff, git::GitError> raw_diff_text(const std::string& root_dir, const std::optional<std::string>& diff_range,
                                             const std::vector<std::string>& paths);

}  // namespace tavolin::sanitize
