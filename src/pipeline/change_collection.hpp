// Change collection: everything a request knows about the change itself,
// read from git for a resolved diff range: the changed line ranges (untracked
// files included when asked for), the patch text, the changed, deleted and
// renamed files, lockfile and ignored changes, the number of files withheld
// by policy, the revisions of the range, the head commit's subject and the
// range's commit messages. Secret files, ignored files and lockfiles never
// keep a range. Everything runs on the calling thread but the reads started
// ahead, which run in the request's BackgroundReads when it has one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "git/error.hpp"
#include "git/ignore.hpp"
#include "git/range.hpp"
#include "git/watched_command.hpp"
#include "pipeline/request/changed_range.hpp"
#include "platform/clock.hpp"
#include "resource/run_budget.hpp"
#include "util/result.hpp"
#include "util/shared_text.hpp"

namespace tavolin::pipeline {

using RenamePair = std::pair<std::string, std::string>;

// Absolute paths are the root joined with a relative path; "relative" lists
// hold root-relative texts with "/" separators.
struct ChangeSet {
  std::vector<ChangedRange> ranges;             // diff order, untracked files last
  // The range's patch with three lines of context, shared with the runs read
  // from it. It still holds the sections of withheld files: read it for
  // identifiers, never render it.
  SharedText diff_text = make_shared_text("");
  std::vector<std::string> changed_files;       // absolute, not sorted
  std::vector<std::string> untracked_files;     // absolute
  std::vector<std::string> deleted_files;       // relative, sorted by bytes
  std::vector<RenamePair> renamed_files;        // relative, git's order
  std::vector<std::string> lockfile_changes;    // relative, sorted, unique
  std::vector<std::string> ignored_changes;     // relative, sorted, unique
  std::vector<std::string> revisions;           // head, then base when it differs
  std::vector<std::string> commit_messages;     // at most 20
  std::optional<std::string> commit_message;    // the head commit's subject
  std::optional<std::string> head_revision;
  std::optional<std::string> base_revision;
  uint64_t policy_excluded_count = 0;           // distinct secret paths plus project-ignored paths
  uint64_t commit_count = 0;
  double elapsed_ms = 0;
};

// A change in which no range survived the filters.
struct NonCodeChanges {
  std::vector<std::string> changed_files;  // absolute, sorted by components, unique
  std::vector<std::string> untracked_files;
  std::vector<std::string> lockfile_changes;
  std::vector<std::string> ignored_changes;
  uint64_t policy_excluded_count = 0;
};

using CollectedChanges = std::variant<std::unique_ptr<ChangeSet>, NonCodeChanges>;

struct ChangeRequest {
  std::string root;
  std::optional<std::string> range;                 // none: the working tree
  const git::IndexSnapshot* staged = nullptr;       // the index's snapshot, only for the staged range
  std::vector<std::string> paths;                   // validated pathspecs
  bool include_untracked = false;
  resource::BudgetHandle budget;                    // may be null
  platform::Instant start = platform::now();        // elapsed_ms counts from here
  git::WatchedCommand* blob_reader = nullptr;       // the parse's reader of revision blobs, started ahead
};

// The first git step that may not degrade ends the collection with its error.
Result<CollectedChanges, git::GitError> collect_changes(const ChangeRequest& request);

// Starts the co-change builder's log at the head the collection of
// `range_text` takes (a two-sided range's right side, else HEAD) before the
// range is resolved: the slowest read of a small tree then runs beside the
// scope and range queries, and the collection's own start of it finds it.
void read_history_ahead(const std::string& root, const std::optional<std::string>& range_text);

struct RangesAndUntracked {
  std::vector<ChangedRange> ranges;
  std::vector<std::string> untracked;  // absolute, git's order
  std::set<std::string> secret_renamed;  // new sides of renames from withheld paths, canonical
};

// The diff's zero-context hunks and, when asked for, one range per untracked
// text file (empty files are listed without a range, binary ones not at all).
// A deadline or cancellation of the untracked listing, with a budget, is
// recorded and leaves the list empty.
Result<RangesAndUntracked, git::GitError> changed_ranges(const std::string& root,
                                                         const std::optional<std::string>& range,
                                                         const std::vector<std::string>& paths,
                                                         bool include_untracked, const resource::BudgetHandle& budget);

// The root-relative "/" text of a path under the root (invalid UTF-8 replaced).
std::optional<std::string> relative_form(const std::string& root, std::string_view path);

// Removes the ranges of secret files (by name or by where their links lead)
// and of files renamed from withheld paths; their distinct relative paths.
std::unordered_set<std::string> withhold_secret_paths(const std::string& root, std::vector<ChangedRange>& ranges,
                                                      const std::set<std::string>& secret_renamed = {});

// Removes the ranges of links whose target `ignored` (asked for the targets
// too, as ignored_changed_files asks) withholds; their distinct relative paths.
std::unordered_set<std::string> withhold_ignored_targets(const std::string& root, std::vector<ChangedRange>& ranges,
                                                         const git::IgnoreAnswer& ignored);

// The ranges' ignored relative paths: true for git's own exclude rules, false
// for a ".tavolin/ignore" pattern (or rules that could not be evaluated).
git::IgnoreAnswer ignored_changed_files(const std::string& root, const std::vector<ChangedRange>& ranges);

struct FlaggedPaths {
  std::vector<std::string> git_ignored;            // sorted, unique
  std::unordered_set<std::string> policy_ignored;
};
FlaggedPaths filter_flagged_paths(const std::string& root, const std::vector<ChangedRange>& ranges,
                                  const git::IgnoreAnswer& ignored);

// The changed and untracked files that are neither gone, lockfiles nor
// withheld, sorted by components and unique.
Result<std::vector<std::string>, git::GitError> changed_file_list(const std::string& root,
                                                                  const std::optional<std::string>& range,
                                                                  const std::vector<std::string>& paths,
                                                                  std::vector<std::string> untracked,
                                                                  const resource::BudgetHandle& budget);

// Deleted files, rename sources and the new sides of renamed secrets
// (canonical where possible), absolute.
Result<std::set<std::string>, git::GitError> gone_paths(const std::string& root,
                                                        const std::optional<std::string>& range,
                                                        const std::vector<std::string>& paths,
                                                        const resource::BudgetHandle& budget);
// Rename sources and the new sides of renames from withheld paths.
Result<std::set<std::string>, git::GitError> rename_sources(const std::string& root,
                                                            const std::optional<std::string>& range,
                                                            const std::vector<std::string>& paths);
// Membership of the path's canonical form (the path itself when it has none).
bool contains_canonical(const std::set<std::string>& set, const std::string& path);

struct DeletedAndRenamed {
  std::vector<std::string> deleted;  // relative, sorted by bytes
  std::vector<RenamePair> renamed;   // relative, git's order
};
// Without the paths the system withholds (a pair goes when either side is withheld).
Result<DeletedAndRenamed, git::GitError> deleted_and_renamed_files(const std::string& root,
                                                                   const std::optional<std::string>& range,
                                                                   const std::vector<std::string>& paths,
                                                                   const resource::BudgetHandle& budget);
Result<std::vector<RenamePair>, git::GitError> renamed_pairs(const std::string& root,
                                                             const std::optional<std::string>& range,
                                                             const std::vector<std::string>& paths);

// [head, base] with the base left out when absent or equal to the head.
std::vector<std::string> diff_range_sides(const std::optional<std::string>& base,
                                          const std::optional<std::string>& head);
// The first non-blank line, trimmed.
std::optional<std::string> commit_subject(std::string_view message);
std::pair<std::string, std::string> revision_to_head(const std::string& revision);
// The commit's message; none on any failure or for an empty message.
std::optional<std::string> head_commit_message(const std::string& root, const std::string& revision);

// The sorted, unique symbols of the innermost definitions that the working
// tree's changes against HEAD touch; empty on any failure.
std::vector<std::string> working_tree_changes(const std::string& root);

}  // namespace tavolin::pipeline
