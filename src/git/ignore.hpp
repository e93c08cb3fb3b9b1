// Ignore rules: which repository-relative paths git's own rules or a
// project's ".tavolin/ignore" files exclude, asked of one `git check-ignore`
// per batch (through a throw-away scratch repository outside git; a bare
// repository, which has no ignore file, is asked with an empty work tree).
// The answer fails closed: when the rules cannot be evaluated every asked path
// counts as ignored. Also the private temporary list files that git reads patterns from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "git/error.hpp"
#include "platform/temp_dir.hpp"
#include "util/result.hpp"

namespace tavolin::git {

// A temporary file in a private directory of its own; both are removed when
// the value goes.
class TempListFile {
 public:
  TempListFile(platform::PrivateTempDir dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  platform::PrivateTempDir dir_;
  std::string path_;
};

// A new temporary file holding `bytes`, or nothing when none could be written
// (`failure`, when given, then takes the system's reason if it gave one).
std::optional<TempListFile> temp_list_file(std::string_view bytes, platform::SysError* failure = nullptr);

// One line of a ".tavolin/ignore" file whose directory is `prefix` (empty for
// the root's own file), rewritten to apply below that directory; nothing for
// blank lines and comments.
std::optional<std::string> rewrite_ignore_line(std::string_view prefix, std::string_view line);

// Path (exactly as asked) -> true for a match of git's own rules, false for a
// ".tavolin/ignore" match or when the rules could not be evaluated; paths that
// are not ignored have no entry. With `own_match`, a git-rule match that only
// repeats the match of an ancestor directory is left out. The `plain` paths
// (where links lead) are asked in the same query and always judged without
// own_match, as ignored_path_set judges them: a file below an ignored
// directory is ignored whatever `own_match` says of `paths`.
using IgnoreAnswer = std::map<std::string, bool>;
IgnoreAnswer check_ignored(const std::string& root, const std::vector<std::string>& paths, bool own_match,
                           const std::vector<std::string>& plain = {});
// check_ignored, but a check that a deadline or a cancel stopped gives that
// Timeout or Cancelled instead of its fail-closed answer: for a caller with no
// partial answer to give.
Result<IgnoreAnswer, GitError> check_ignored_unless_stopped(const std::string& root,
                                                            const std::vector<std::string>& paths, bool own_match,
                                                            const std::vector<std::string>& plain = {});

// Lists the index's ignore files of a repository's root for the request now,
// as every check_ignored there does first; a check later finds the listing.
// The untracked ones it takes from the request's listing of untracked files
// (git::untracked_files without pathspecs).
void list_project_ignore_files(const std::string& root);

// The asked paths that are ignored (check_ignored without own_match).
std::unordered_set<std::string> ignored_path_set(const std::string& root, const std::vector<std::string>& paths);

}  // namespace tavolin::git
