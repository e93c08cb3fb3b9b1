// The state of a repository before a landing command (commit, merge,
// cherry-pick, revert, push): its HEAD and its remote-tracking refs, taken at
// PreToolUse and kept as a seen record, so that the commits the command lands
// can be found at PostToolUse.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavolin::hook {

struct Before {
  std::string root;  // the repository's top level
  std::string head;  // HEAD's object id; empty without a HEAD commit
  std::vector<std::pair<std::string, std::string>> remotes;  // (ref name, object id), in git's order
};

// The repository's Before: nothing when git cannot be asked at all (a HEAD
// that does not resolve gives the empty head; no remote refs, an empty list).
std::optional<Before> take_snapshot(const std::string& root);

// "name id" lines ("\r\n" or "\n" ended) as pairs, split at the first space;
// lines without a space (symbolic refs print empty ones) are skipped.
std::vector<std::pair<std::string, std::string>> parse_ref_lines(std::string_view text);

// The compact JSON array of the snapshots ({"root","head","remotes"} each);
// nothing when a root is not valid UTF-8.
std::optional<std::string> write_before_record(const std::vector<Before>& snapshots);

// The snapshots of a record: an array whose elements are objects holding
// "root", "head" and "remotes" exactly once (unknown keys skipped) or arrays
// [root, head, remotes]; remotes are pairs of strings. Anything else is nothing.
std::optional<std::vector<Before>> read_before_record(std::string_view text);

}  // namespace tavolin::hook
