// Diff-range resolution: what a caller's range text stands for (the working
// tree, the staged index, a duration window, a revision, two revisions or a
// revision and a tree), and the small git queries it is built from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/error.hpp"
#include "util/result.hpp"

namespace tavolin::git {

inline constexpr std::string_view EMPTY_TREE_SHA1 = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
inline constexpr std::string_view EMPTY_TREE_SHA256 =
    "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321";

struct IndexSnapshot {
  std::string base;                        // HEAD's commit (or the empty tree), or the left side as written
  std::string tree;                        // the new side's tree object
  std::optional<std::string> base_commit;  // the commit `base` names
};

struct ResolvedRange {
  std::optional<std::string> range;  // the diff commands' revision argument; none for the working tree
  std::optional<IndexSnapshot> snapshot;
  bool window = false;  // the text was a duration window
};

// One git command run against the temporary index (an add or reset of chosen paths).
struct IndexStep {
  std::string dir;
  std::vector<std::string> args;
};

Result<ResolvedRange, GitError> resolve_diff_range(const std::string& root, const std::optional<std::string>& text);
// Starts, in the request's background reads, the queries resolve_diff_range
// makes for a two-sided range, at `repo_dir` made canonical: when that is the
// repository's top level they run beside the search for it, and the
// resolution there takes their answers. At the top level, the listing of
// the work tree's untracked files starts with them, for any range text.
// Nothing without a text. Gives the top level when the reads were made
// there, the root under which the request's later reads find their answers.
std::optional<std::string> read_range_ahead(const std::string& repo_dir, const std::optional<std::string>& text);

// The two sides of "A..B" or "A...B" as written (trimmed), each nothing when empty.
struct RangeSides {
  std::optional<std::string> base;
  std::optional<std::string> head;
};
std::optional<RangeSides> range_sides(std::string_view text);

// (left, right) of "A..B" or "A...B"; the right side is "HEAD" when empty.
std::optional<std::pair<std::string, std::string>> split_range(std::string_view text);

// The full id of the commit `rev` names, or none. Kept for the request under
// both the text and the id, so the range's sides are verified once.
std::optional<std::string> verify_rev(const std::string& root, const std::string& rev);
IndexSnapshot verify_rev_of(const std::string& left, const std::string& tree, const std::string& root);

// The repository's empty-tree id (SHA-256 repositories have their own).
std::string empty_tree_id(const std::string& root);

// The tree of the index after at most two steps on a temporary copy of it;
// the copy and its lock file are removed on every path.
Result<IndexSnapshot, GitError> write_index_tree(const std::string& root, const std::vector<IndexStep>& steps);
Result<std::string, GitError> run_with_index_file(const std::string& dir, const std::string& index_file,
                                                  const std::vector<std::string>& args);
// Asks where the repository's index lives for the request now, so that
// reads of the work tree started side by side afterwards do not each ask.
void read_index_path(const std::string& root);
// The command run against a temporary copy of the index, removed on every
// path: a porcelain diff of the work tree refreshes the index it reads and
// writes it back (GIT_OPTIONAL_LOCKS does not stop that), and a read must
// leave the repository's own index as it was. The copy goes to the temporary
// directory when it cannot be written beside the index, and the command runs
// on the index itself when it cannot be written anywhere.
Result<std::string, GitError> run_on_index_copy(const std::string& root, const std::vector<std::string>& args);
// Deletes the temporary index and its ".lock" file, ignoring errors.
void remove_temp_index(const std::string& path);

// The work tree's top level, canonical when possible.
std::optional<std::string> repo_toplevel(const std::string& root);

// "a/b/c" gives "a/b" and "a".
std::vector<std::string> ancestor_prefixes(std::string_view path);
// "--git-dir=<root>/.git" and "--work-tree=<root>", or nothing without a root.
std::vector<std::string> explicit_repo_args(const std::optional<std::string>& root);

}  // namespace tavolin::git
