/*
 * Cuts a git patch into per-file sections and copies out those whose paths may be shown. Each
 * section gets one main path and a list of the paths its header names on either side, and all of
 * them go into a single ignore check before any section is copied. A section is kept or dropped
 * whole. raw_diff_text resolves the scope and range, fetches the patch, filters it and redacts
 * last; an error at any of the steps before redaction is returned in place of a patch.
 */
#include "sanitize/raw_diff.hpp"

#include <unordered_set>

#include "git/diff.hpp"
#include "git/range.hpp"
#include "git/repo_paths.hpp"
#include "pathutil/pathutil.hpp"
#include "pipeline/request/lockfiles.hpp"
#include "pipeline/request/scope.hpp"
#include "sanitize/secret_paths.hpp"
#include "util/text.hpp"

namespace tavolin::sanitize {
namespace {

constexpr std::string_view kSectionStart = "diff --git ";

// The lines are views into the patch, which must outlive the section. There is at least one, the
// "diff --git" line that opened it.
struct Section {
  std::vector<std::string_view> lines;  // each with its line ending
  std::optional<std::string> path;      // resolved under the root
  std::optional<std::string> relative;  // the path's root-relative form
  // Every path the header names on either side (old side of an edit, rename
  // or copy source), each resolved and root-relative; one that cannot be
  // placed under the root marks the section unplaced.
  std::vector<std::string> side_paths;
  // Filled in step with side_paths: these forms go to the ignore check, the resolved ones to the
  // secret check.
  std::vector<std::string> side_relatives;
  bool side_unplaced = false;
};

// Each piece keeps its line feed, so joining them gives the text back exactly. A last line without
// one is still a piece, and empty text gives none.
std::vector<std::string_view> lines_with_endings(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

// A line as inspected: without its line feed and trailing carriage returns.
std::string_view bare(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The new side wins; the old side serves when the new one gives no path, as for a deleted file.
std::optional<std::string> header_side_path(const Section& section, const std::string& root) {
  std::optional<std::string> old_path, new_path;
  for (std::string_view line : section.lines) {
    const std::string_view text = bare(line);
    // Past this point lines are file content: a removed line "-- x" appears as "--- x" and would
    // pass for a header.
    if (text.starts_with("@@")) break;
    if (auto header = git::diff_header_path(text, root)) {
      if (header->side == git::DiffSide::New) new_path = std::move(header->path);
      else old_path = std::move(header->path);
    }
  }
  return new_path ? new_path : old_path;
}

// Sets `found` even when the target cannot be resolved, so the caller can tell a bad rename from a
// section without one.
std::optional<std::string> rename_target(const Section& section, const std::string& root, bool& found) {
  for (std::string_view line : section.lines) {
    const std::string_view text = bare(line);
    if (!text.starts_with("rename to ")) continue;
    found = true;
    return git::resolve_repo_path(root, git::unquote_path(util::trim_white(text.substr(10))));
  }
  return std::nullopt;
}

// "diff --git a/P b/P" with the same P on both sides.
std::optional<std::string> same_sides_path(const Section& section, const std::string& root) {
  const std::string_view rest = bare(section.lines.front()).substr(kSectionStart.size());
  // The fixed parts "a/" and " b/" take 5 characters and the two equal paths share the rest. For
  // "a/x.c b/x.c" that is 11 - 5 = 6, so 3 for each: the old side is the first 5 characters and
  // the new side the other 6. Splitting by length also copes with spaces in the path.
  if (rest.size() < 7 || (rest.size() - 5) % 2 != 0) return std::nullopt;
  const size_t length = (rest.size() - 5) / 2;
  const std::string_view old_side = rest.substr(0, 2 + length), new_side = rest.substr(2 + length);
  if (!old_side.starts_with("a/") || !new_side.starts_with(" b/") || old_side.substr(2) != new_side.substr(3))
    return std::nullopt;
  return git::resolve_repo_path(root, old_side.substr(2));
}

// Goes from the clearest source to the weakest: the "---" and "+++" lines, then a rename target,
// then the opening line, which may be all that a mode change has. A rename whose target cannot be
// resolved gives no path at all, and the section is then withheld.
std::optional<std::string> section_path(const Section& section, const std::string& root) {
  if (auto path = header_side_path(section, root)) return path;
  bool has_rename = false;
  std::optional<std::string> renamed = rename_target(section, root, has_rename);
  if (has_rename) return renamed;
  return same_sides_path(section, root);
}

constexpr std::string_view kSidePrefixes[] = {"rename from ", "rename to ", "copy from ", "copy to "};

// The repository-relative text a header line names, or none for a line that names no path.
std::optional<std::string_view> named_side(std::string_view text) {
  for (std::string_view prefix : kSidePrefixes) {
    if (text.starts_with(prefix)) return util::trim_white(text.substr(prefix.size()));
  }
  return std::nullopt;
}

// Both sides count: a renamed or copied secret shows its old lines too.
void collect_side_paths(Section& section, const std::string& root) {
  // Takes nothing for a name that could not be read or resolved; that, like a path not under the
  // root, marks the whole section.
  auto place = [&](std::optional<std::string> resolved) {
    std::optional<std::string> relative;
    if (resolved) relative = git::relative_under(*resolved, root);
    if (!relative) {
      section.side_unplaced = true;
      return;
    }
    section.side_paths.push_back(std::move(*resolved));
    section.side_relatives.push_back(pathutil::to_forward_slashes(std::move(*relative)));
  };
  for (std::string_view line : section.lines) {
    const std::string_view text = bare(line);
    if (text.starts_with("@@")) break;
    if (text.starts_with("--- ") || text.starts_with("+++ ")) {
      std::optional<git::HeaderPath> header = git::diff_header_path(text, root);
      // An unreadable header line marks the section unplaced, while a readable one that carries no
      // path, such as a side that does not exist, adds nothing to check.
      if (!header) place(std::nullopt);
      else if (header->path) place(std::move(header->path));
    } else if (std::optional<std::string_view> named = named_side(text)) {
      place(git::resolve_repo_path(root, git::unquote_path(*named)));
    }
  }
}

std::vector<Section> sections_of(std::string_view patch, const std::string& root) {
  std::vector<Section> sections;
  for (std::string_view line : lines_with_endings(patch)) {
    if (line.starts_with(kSectionStart)) sections.emplace_back();
    // Text before the first "diff --git" line belongs to no section and is dropped.
    if (!sections.empty()) sections.back().lines.push_back(line);
  }
  // Runs once all lines are handed out, because the path searches need each section's full header.
  for (Section& section : sections) {
    collect_side_paths(section, root);
    section.path = section_path(section, root);
    if (!section.path) continue;
    if (auto relative = git::relative_under(*section.path, root))
      section.relative = pathutil::to_forward_slashes(std::move(*relative));
  }
  return sections;
}

// One withheld side is enough to drop the section, whichever side it is.
bool withheld_side(const Section& section, const std::string& root, const std::unordered_set<std::string>& ignored) {
  if (section.side_unplaced) return true;
  for (const std::string& path : section.side_paths) {
    if (is_secret_rel_path(root, path, ignored)) return true;
  }
  return false;
}

}  // namespace

Result<std::string, git::GitError> disclosable_patch(const std::string& root, std::string_view patch) {
  std::vector<Section> sections = sections_of(patch, root);
  std::vector<std::string> relative;
  for (const Section& section : sections) {
    if (section.relative) relative.push_back(*section.relative);
    relative.insert(relative.end(), section.side_relatives.begin(), section.side_relatives.end());
  }
  // Asks about every path at once. A failed check returns its error, since going on would treat
  // ignored files as showable.
  auto checked = ignored_with_link_targets_unless_stopped(root, relative);
  if (!checked.ok()) return make_err(std::move(checked).error());
  std::unordered_set<std::string> ignored;
  for (const auto& [path, git_rule] : checked.value()) ignored.insert(path);
  std::string out;
  // The test for a relative form comes first in the condition: it is set only when the main path
  // is, so the later tests can read that path.
  for (const Section& section : sections) {
    // A section outside the root, or of a file that cannot be identified, is never disclosed.
    if (!section.relative || pipeline::is_lockfile(*section.path) ||
        is_secret_rel_path(root, *section.path, ignored) || withheld_side(section, root, ignored))
      continue;
    for (std::string_view line : section.lines) out.append(line);
  }
  // Needed when the last kept line had no line feed; an empty result stays empty.
  if (!out.empty() && !out.ends_with('\n')) out.push_back('\n');
  return out;
}

Result<RawDiff, git::GitError> raw_diff_text(const std::string& root_dir, const std::optional<std::string>& diff_range,
                                             const std::vector<std::string>& paths) {
  auto scope = pipeline::resolve_scope(root_dir, paths);
  if (!scope.ok()) return make_err(std::move(scope).error());
  // From here on the scope's root replaces root_dir, so the filter resolves paths against the same
  // directory the diff was taken in.
  auto resolved = git::resolve_diff_range(scope->root, diff_range);
  if (!resolved.ok()) return make_err(std::move(resolved).error());
  auto patch = git::diff_text(scope->root, resolved->range, scope->paths);
  if (!patch.ok()) return make_err(std::move(patch).error());
  auto disclosable = disclosable_patch(scope->root, patch.value());
  if (!disclosable.ok()) return make_err(std::move(disclosable).error());
  RawDiff raw{std::move(disclosable).value(), {}};
  // Rewrites the text in place and returns what was replaced, so it must follow the move of the
  // patch into `raw`.
  raw.summary = redact_if_needed(raw.text);
  return raw;
}

}  // namespace tavolin::sanitize
