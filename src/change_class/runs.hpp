// Changed-line runs: the patch text of a diff range cut into maximal runs of
// removed and added lines inside one hunk, each with its path, its lines, the
// context lines around it and its position on both sides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::change_class {

struct ChangeRun {
  std::string path;  // the new path, else the old path, else empty
  std::vector<std::string> removed;
  std::vector<std::string> added;
  std::optional<std::string> before;  // the last context line before the run
  std::optional<std::string> after;   // the first context line after it
  uint32_t old_start = 0;             // for a side without lines: the line before the run
  uint32_t removed_count = 0;
  uint32_t new_start = 0;
  uint32_t added_count = 0;

  bool operator==(const ChangeRun&) const = default;
};

// The runs in patch order; what cannot be read is skipped.
std::vector<ChangeRun> parse_diff_hunks(std::string_view patch);

// The start of a "start,count" hunk field: a decimal u32 with an optional "+".
std::optional<uint32_t> parse_hunk_start(std::string_view field);

// The path of a "--- " / "+++ " header after its marker: up to the first tab,
// unquoted, "/dev/null" none, the two-byte side prefix removed when present.
std::optional<std::string> header_path(std::string_view rest, std::string_view prefix);

}  // namespace tavolin::change_class
