// Small read-only git queries: commit messages and counts (optional
// information: every failure is an empty answer), a file's content at a
// revision, the work tree's untracked files and the blob listing of the
// analysed revision with sizes. The history queries and the listings are kept
// for the request (run_remembered).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/analysed_revision.hpp"
#include "git/error.hpp"
#include "util/result.hpp"

namespace tavolin::git {

inline constexpr size_t MAX_COMMIT_MESSAGES = 20;
inline constexpr size_t MAX_MESSAGE_CHARS = 2000;

struct LsTreeEntry {
  std::string path;  // the root joined with the listed path
  std::string oid;
  uint64_t size = 0;
};

// Subject and body of one commit, trimmed; the empty text on any failure.
std::string commit_message(const std::string& root, const std::string& rev);
// The messages of base..head, newest first, at most 20, each at most 2000
// characters (longer ones cut and ended with "…"); empty on any failure.
std::vector<std::string> commit_messages(const std::string& root, const std::string& base, const std::string& head);
// The commits in base..head; 0 without a range and on any failure.
uint64_t count_commits(const std::optional<std::pair<std::string, std::string>>& range, const std::string& root);
// Whether the index records a change against HEAD (against the empty tree
// before the first commit); none when git cannot tell.
std::optional<bool> index_differs_from_head(const std::string& root);

// The work tree's untracked files that git's rules let through, below
// `pathspecs` when there are any (checked by the caller), NUL-separated in
// git's order; kept for the request, so one request sees one state of the work tree.
Result<std::string, GitError> untracked_files(const std::string& root, const std::vector<std::string>& pathspecs);

// The raw bytes of `path` (backslashes sent as "/") at `rev`.
Result<std::string, GitError> show_bytes(const std::string& root, const std::string& rev, const std::string& path);
// show_bytes with invalid UTF-8 replaced.
Result<std::string, GitError> show_text(const std::string& root, const std::string& rev, const std::string& path);

// The blobs (no submodules, no symbolic links) of the analysed revision,
// restricted to `paths` when it is not empty; nullopt when the run reads the
// working tree (no revision).
Result<std::optional<std::vector<LsTreeEntry>>, GitError> ls_tree_sizes(const AnalysedRevision* at,
                                                                       const std::vector<std::string>& paths);

// The paths of ls_tree_sizes's blobs, the root joined with each, in its
// order, ready before the sizes are; blobs missing from the object store
// (which ls_tree_sizes leaves out) are among them.
Result<std::vector<std::string>, GitError> listed_blob_paths(const AnalysedRevision& at,
                                                            const std::vector<std::string>& paths);

using LsTreeListing = std::shared_ptr<const std::vector<LsTreeEntry>>;

// ls_tree_sizes of the whole revision, parsed once per request and shared
// by every caller of it; null when the run reads the working tree.
Result<LsTreeListing, GitError> revision_listing(const AnalysedRevision* at);
// That listing when the current request holds it already, else null; never lists.
LsTreeListing known_revision_listing(const AnalysedRevision& at);

}  // namespace tavolin::git
