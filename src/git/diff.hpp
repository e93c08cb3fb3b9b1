// git diff: every diff command line from one template, and the readers of its
// five outputs (hunk headers, patch text, renames, changed and deleted names),
// with the path readers of unified-diff headers that keep paths inside the root.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/error.hpp"
#include "util/result.hpp"
#include "util/shared_text.hpp"

namespace tavolin::git {

// One hunk header of a zero-context diff; the numbers are git's, unchanged.
struct DiffHunk {
  SharedText path;  // the root joined with the new side's path (the old side's for a deletion)
  uint32_t new_start = 0;
  uint32_t new_count = 0;
  uint32_t old_start = 0;
  uint32_t old_count = 0;
};

// The template's fixed options, then `extra`, the range as passed (after the
// range checks), then "--" (whenever a range or a path is given) and the paths
// (after the pathspec check).
Result<std::vector<std::string>, GitError> diff_command(const std::vector<std::string>& extra,
                                                        const std::optional<std::string>& range,
                                                        const std::vector<std::string>& paths);

using OptionalRange = std::optional<std::string>;
using Paths = std::vector<std::string>;

// Whether a diff of `range` reads the work tree (no range, or one revision),
// and so a temporary copy of the index; two revisions never read it.
bool reads_work_tree(const OptionalRange& range);

Result<std::vector<DiffHunk>, GitError> diff_hunks(const std::string& root, const OptionalRange& range, const Paths& paths);
// The patch with three lines of context.
Result<std::string, GitError> diff_text(const std::string& root, const OptionalRange& range, const Paths& paths);
// (old, new) pairs as git printed them, relative to the root.
Result<std::vector<std::pair<std::string, std::string>>, GitError> diff_renames(const std::string& root,
                                                                               const OptionalRange& range,
                                                                               const Paths& paths);
// Root-joined names that stay inside the repository, in git's order.
Result<std::vector<std::string>, GitError> diff_changed_names(const std::string& root, const OptionalRange& range,
                                                              const Paths& paths);
Result<std::set<std::string>, GitError> diff_deleted_names(const std::string& root, const OptionalRange& range,
                                                           const Paths& paths);

enum class DiffSide : uint8_t { Old, New };
struct HeaderPath {
  DiffSide side;
  std::optional<std::string> path;  // none for /dev/null
};

// A "--- a/" or "+++ b/" header (quoted forms unquoted) whose path resolves
// inside the root, or a /dev/null side; none for any other line.
std::optional<HeaderPath> diff_header_path(std::string_view line, const std::string& root);

// git's C-style quoting undone; unquoted texts come back unchanged.
std::string unquote_path(std::string_view text);

// The root joined with a relative path that has no ".." and, once
// canonical, stays under the canonical root (a path that no longer exists is
// taken as joined).
std::optional<std::string> resolve_repo_path(const std::string& root, std::string_view relative);

}  // namespace tavolin::git
