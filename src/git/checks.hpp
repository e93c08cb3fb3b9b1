// The checks that guard git's command line: revision texts, pathspecs, and
// whether a root lies inside a repository.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "util/result.hpp"

namespace tavolin::git {

// A character in U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view text);

// InvalidRange for an empty text, a leading "-" (an option), or any Unicode
// white-space or control character.
Status<GitError> validate_rev_arg(std::string_view revision);

// InvalidPath for the first path that is empty, begins with "-" or ":"
// (pathspec magic), holds a control character, is absolute or climbs out
// of the repository.
Status<GitError> validate_pathspecs(const std::vector<std::string>& paths);

// True inside a work tree or repository, false when git says it is not one;
// other failures are returned.
Result<bool, GitError> ensure_repo(const std::string& root);

// Nothing wrong for a root in a work tree git reads, outside any repository,
// or where git cannot be asked (missing, stopped, refused a child); git's own
// error for a repository it refuses (dubious ownership) or one without a
// work tree (bare, or the root inside the git directory).
Status<GitError> ensure_work_tree_or_none(const std::string& root);

}  // namespace tavolin::git
