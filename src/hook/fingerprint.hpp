// The work-tree fingerprint: the change a diff range denotes, with the
// working-tree content of this moment, condensed to 16 hex digits. The hook
// remembers reviews per change rather than per command, so equal fingerprints
// mean the same review applies; any edit to a changed file, a new untracked
// file, a new base commit or another engine version gives a new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::hook {

// One changed file as it enters the hash.
struct ChangeRecord {
  std::string path;   // repository-relative, as git prints it
  std::string mode;   // the new mode ("100644", "160000", ...)
  std::string state;  // the new object id, "deleted", or what stands for working-tree content
};

// The records of `git diff --raw -z` output split at NUL: fields two at a time
// (status line, path); a status line that is not five space-separated parts
// after its leading ":" is skipped, and a final single field is ignored.
std::vector<ChangeRecord> parse_diff_raw(const std::vector<std::string>& fields);

// The paths whose content git is asked to hash: records whose state is all
// zeros (or empty), whose mode is not "160000", and that are regular files
// (not links) below `root` of at most the changed-file size limit, in record
// order. The others enter the hash by their size and modification time.
std::vector<std::string> paths_to_hash(const std::string& root, const std::vector<ChangeRecord>& records);

// What `range` ("A..B", "A...B", "A.." or a single revision compared with the
// working tree) has pending in the repository at `root`: its fingerprint (16
// lowercase hex digits), nothing, or unknown: git failed (or ran out of
// time) listing it, or a side of the range is not a revision text git may be given.
struct PendingChange {
  enum class State : uint8_t { Pending, Clean, Unknown };
  State state = State::Unknown;
  std::string fingerprint;  // set when Pending
};
PendingChange pending_change(const std::string& root, std::string_view range);

// The fingerprint of a pending change; nothing when it is clean or unknown.
std::optional<std::string> worktree_fingerprint(const std::string& root, std::string_view range);

}  // namespace tavolin::hook
