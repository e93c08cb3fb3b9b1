// Changed-line runs: the patch text of a diff range cut into maximal runs of
// removed and added lines inside one hunk, each with its path, its lines, the
// context lines around it and its position on both sides. A run's lines are
// read in place from the one shared patch text, which the runs keep alive:
// the patch is held once, however many lines it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/lines.hpp"
#include "util/shared_text.hpp"

namespace tavolin::change_class {

// One side of a run: the lines of the run's stretch of the patch that begin
// with the side's marker ('-' or '+'), the marker dropped, cut as
// util::for_each_line cuts them.
class RunLines {
 public:
  using Iterator = util::MarkedLines::Iterator;

  RunLines() = default;
  // `stretch` lies in a text that outlives these lines and holds `count` of them.
  RunLines(std::string_view stretch, char marker, uint32_t count);

  Iterator begin() const { return util::MarkedLines(stretch_, starts_with_marker, marker_).begin(); }
  Iterator end() const { return {}; }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  bool operator==(const RunLines& other) const;  // line by line

 private:
  static bool starts_with_marker(std::string_view line, char marker) { return line.starts_with(marker); }

  std::string_view stretch_;
  uint32_t count_ = 0;
  char marker_ = 0;
};

struct ChangeRun {
  std::string path;  // the new path, else the old path, else empty
  SharedText patch;  // the text the lines and the context lines lie in
  RunLines removed;
  RunLines added;
  std::optional<std::string_view> before;  // the last context line before the run
  std::optional<std::string_view> after;   // the first context line after it
  uint32_t old_start = 0;                  // for a side without lines: the line before the run
  uint32_t removed_count = 0;
  uint32_t new_start = 0;
  uint32_t added_count = 0;

  // By content: the text the lines lie in does not count.
  bool operator==(const ChangeRun& other) const;
};

// The runs in patch order; what cannot be read is skipped. Every run keeps
// the patch.
std::vector<ChangeRun> parse_diff_hunks(const SharedText& patch);

// The start of a "start,count" hunk field: a decimal u32 with an optional "+".
std::optional<uint32_t> parse_hunk_start(std::string_view field);

// The path of a "--- " / "+++ " header after its marker: up to the first tab,
// unquoted, "/dev/null" none, the two-byte side prefix removed when present.
std::optional<std::string> header_path(std::string_view rest, std::string_view prefix);

}  // namespace tavolin::change_class
