/*
 * Cuts a patch into runs with a line-by-line state machine. A file header supplies the paths, a
 * hunk header sets the line counters of both sides, and marked lines then open or extend a run
 * until a context line closes it. Lines must arrive in patch order, and finish adjusts the starts
 * of empty sides before giving the runs away. Runs hold views into the patch and a share of it, so
 * no line text is copied.
 */
#include "change_class/runs.hpp"

#include <algorithm>

#include "env/env.hpp"
#include "git/diff.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::change_class {
namespace {

// The first two pieces of a text split at runs of white space.
std::pair<std::string_view, std::string_view> first_two_pieces(std::string_view text) {
  // A piece that is not there comes back empty. From "1,3 +1,4 @@" the result is "1,3" and "+1,4".
  std::string_view pieces[2];
  for (std::string_view& piece : pieces) {
    text = util::trim_white_start(text);
    size_t end = 0;
    while (end < text.size()) {
      size_t next = end;
      if (util::is_white_space(util::next_code_point(text, next))) break;
      end = next;
    }
    piece = text.substr(0, end);
    text.remove_prefix(end);
  }
  return {pieces[0], pieces[1]};
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

class RunParser {
 public:
  explicit RunParser(const SharedText& patch) : patch_(patch) {}

  void line(std::string_view text) {
    if (text.size() >= 4 && text.starts_with("@@ -")) return hunk_header(text.substr(4));
    if (text.size() > 4 && text.starts_with("diff ")) {
      old_path_.reset();
      new_path_.reset();
      // A run may still be marked open here, but no changed line is read until a hunk header has
      // cleared that mark.
      in_hunk_ = false;
      return;
    }
    // Must precede the marker test: outside a hunk "--- " names a file, while inside one it is a
    // removed line whose text starts with "-- ".
    if (!in_hunk_) return file_header(text);
    if (text.starts_with('-') || text.starts_with('+')) return changed_line(text);
    // The note about a missing final newline is a line of neither file, so it moves no counter and
    // does not split a run.
    if (text.starts_with('\\')) return;
    context_line(text);
  }

  std::vector<ChangeRun> finish() {
    for (ChangeRun& run : runs_) {
      // An empty side's start was taken as the next line's number. After "@@ -5,3 +5,2 @@", one
      // context line and one removal, new_start is 6 and becomes 5, the line before the run. Zero
      // stays, as it would wrap.
      if (run.added_count == 0 && run.new_start > 0) --run.new_start;
      if (run.removed_count == 0 && run.old_start > 0) --run.old_start;
    }
    return std::move(runs_);
  }

 private:
  void hunk_header(std::string_view rest) {
    auto [old_field, new_field] = first_two_pieces(rest);
    if (!new_field.starts_with('+')) return;
    std::optional<uint32_t> old_start = parse_hunk_start(old_field), new_start = parse_hunk_start(new_field.substr(1));
    if (!old_start || !new_start) return;
    old_line_ = *old_start;
    new_line_ = *new_start;
    // Context from the previous hunk is not adjacent to this one and must not become a run's
    // before line.
    pending_before_.reset();
    run_open_ = false;
    in_hunk_ = true;
  }

  void file_header(std::string_view text) {
    if (text.starts_with("--- ")) old_path_ = header_path(text.substr(4), "a/");
    else if (text.starts_with("+++ ")) new_path_ = header_path(text.substr(4), "b/");
  }

  // The run's lines stay in the patch: its sides are the stretch from its
  // first changed line to its last, read by marker.
  void changed_line(std::string_view text) {
    if (!run_open_) {
      ChangeRun run;
      // A deleted file has "/dev/null" as its new side, which leaves new_path_ unset, so the old
      // path names the run.
      run.path = new_path_ ? *new_path_ : old_path_.value_or("");
      run.patch = patch_;
      run.before = pending_before_;
      pending_before_.reset();
      run.old_start = old_line_;
      run.new_start = new_line_;
      runs_.push_back(std::move(run));
      run_open_ = true;
      stretch_begin_ = text.data();
    }
    ChangeRun& run = runs_.back();
    if (text[0] == '-') {
      ++run.removed_count;
      ++old_line_;
    } else {
      if (run.added_count == 0) run.new_start = new_line_;
      ++run.added_count;
      ++new_line_;
    }
    // Every line passed in must be a view into the same patch, or this pointer difference is
    // meaningless. Rebuilding both sides on each line keeps the run complete at any point, so
    // closing it takes no extra step.
    const std::string_view stretch(stretch_begin_, static_cast<size_t>(text.data() + text.size() - stretch_begin_));
    run.removed = RunLines(stretch, '-', run.removed_count);
    run.added = RunLines(stretch, '+', run.added_count);
  }

  void context_line(std::string_view text) {
    std::string_view content;
    // Drops the one-byte marker unless that would split a multi-byte character. A bare marker or
    // empty line gives empty content but still counts as a line.
    if (text.size() >= 2 && !is_continuation_byte(text[1])) content = text.substr(1);
    // Only the first context line after a run lands here, since the run is closed below. A single
    // line between two runs becomes the after of one and the before of the next.
    if (run_open_) runs_.back().after = content;
    ++old_line_;
    ++new_line_;
    pending_before_ = content;
    run_open_ = false;
  }

  const SharedText& patch_;
  std::optional<std::string> old_path_, new_path_;
  bool in_hunk_ = false;
  bool run_open_ = false;
  const char* stretch_begin_ = nullptr;
  uint32_t old_line_ = 0, new_line_ = 0;
  std::optional<std::string_view> pending_before_;
  std::vector<ChangeRun> runs_;
};

}  // namespace

RunLines::RunLines(std::string_view stretch, char marker, uint32_t count)
    : stretch_(stretch), count_(count), marker_(marker) {}

bool RunLines::operator==(const RunLines& other) const {
  // The marker is left out, so a removed side can equal an added one.
  return count_ == other.count_ && std::equal(begin(), end(), other.begin(), other.end());
}

bool ChangeRun::operator==(const ChangeRun& other) const {
  return path == other.path && removed == other.removed && added == other.added && before == other.before &&
         after == other.after && old_start == other.old_start && removed_count == other.removed_count &&
         new_start == other.new_start && added_count == other.added_count;
}

std::vector<ChangeRun> parse_diff_hunks(const SharedText& patch) {
  if (!patch) return {};
  RunParser parser(patch);
  util::for_each_line(*patch, [&](std::string_view line) { parser.line(line); });
  return parser.finish();
}

std::optional<uint32_t> parse_hunk_start(std::string_view field) {
  auto value = env::parse_unsigned(field.substr(0, field.find(',')));
  // Rejects a start beyond 32 bits, which the cast would silently cut down.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<std::string> header_path(std::string_view rest, std::string_view prefix) {
  // The cut at the tab comes before unquoting, because a tab within a quoted name is written as an
  // escape until then.
  std::string path = git::unquote_path(rest.substr(0, rest.find('\t')));
  if (path == "/dev/null") return std::nullopt;
  if (path.starts_with(prefix)) path.erase(0, prefix.size());
  return path;
}

}  // namespace tavolin::change_class
