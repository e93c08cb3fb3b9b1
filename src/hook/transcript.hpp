// The files an agent session edited, read from its transcript: the hook
// narrows an inspection to them, so that an agent is shown the impact of its
// own edits. Transcripts are long append-only logs, so only lines that name
// an edit tool are parsed, side by side on the pool, the total read is
// capped, and only the paths that can be one of the inspected files are
// asked of the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pathutil/pathutil.hpp"

namespace tavolin::hook {

inline constexpr uint64_t READ_BUDGET_BYTES = 268435456;

// The path canonicalised by the file system; else, for a path ending in a
// plain name whose parent can be canonicalised, that parent joined with the
// name (a deleted file still matches); else the path as given.
std::string canonical_path(const std::string& path);

// The edited paths of one transcript line, a JSON entry: for each element of
// its "message" "content" array that is a "tool_use" of Edit, Write,
// MultiEdit or NotebookEdit, its input's "file_path", else its
// "notebook_path"; none when the line is not one JSON value.
std::vector<std::string> transcript_edited_paths(std::string_view line);

// The file names of the files an inspection asks about, as the path set
// compares their last components, folded to ASCII lower case (a
// case-insensitive file system may spell a name otherwise).
class WantedNames {
 public:
  explicit WantedNames(const std::vector<std::string>& files);
  bool contains(std::string_view name) const;

 private:
  std::unordered_set<std::string> folded_;
};

// The canonical paths the session edited, from the transcript and the
// ".jsonl" files of the "subagents" directory beside it (the transcript path
// without its extension, then "subagents"), leaving out the paths that cannot
// be one of the `wanted` files: a plain last name not among theirs on a path
// that is not a symbolic link keeps that name when canonicalised. Nothing
// when the scope is unknown: a file that cannot be opened or read, one that
// is not a regular file, a line longer than what is left of `budget` bytes
// for all files, or the thread's run budget stopping the reading (polled
// between lines).
std::optional<pathutil::PathSet> session_edited_paths(const std::string& transcript_path, const WantedNames& wanted,
                                                      uint64_t budget = READ_BUDGET_BYTES);

}  // namespace tavolin::hook
