#include "change_class/classify.hpp"

#include <algorithm>
#include <unordered_map>

#include "candidate_files/admission.hpp"
#include "change_class/cosmetic.hpp"
#include "util/utf8.hpp"

namespace tavolin::change_class {
namespace {

constexpr std::string_view kGeneratedHeader = "generated-file header";
constexpr std::string_view kNoHunks = "no hunks";
constexpr std::string_view kLayoutOnly = "whitespace, comments, quotes or import order only";
constexpr std::string_view kMultiLine = "multi-line hunks";
constexpr std::string_view kNoDiffText = "single-line hunks, no diff text";
constexpr std::string_view kMechanical = "single-line version/tag/digest edits";
constexpr std::string_view kSingleLine = "single-line hunks";

constexpr std::string_view kMechanicalPattern =
    "(?ix)\n"
    "        (^\\s*(tag|version|rev|ref|sha|digest|image|newTag|newName|commit|checksum|integrity)\\s*[:=])\n"
    "        | (sha256:[0-9a-f]{12,})\n"
    "        | (\\bv?\\d+\\.\\d+\\.\\d+(?:[-+.][0-9A-Za-z.]+)?\\b)\n"
    "        | (\\b[0-9a-f]{7,64}\\b)\n"
    "        ";

util::Regex build_mechanical_line() { return util::Regex(kMechanicalPattern); }

// One file's runs (their lines read where they are, never gathered), and
// whether every run is cosmetic.
struct RunGroup {
  std::vector<const ChangeRun*> runs;
  bool has_lines = false;
  bool cosmetic = true;
};

std::unordered_map<std::string, RunGroup> group_runs(const std::vector<ChangeRun>& runs) {
  std::unordered_map<std::string, RunGroup> groups;
  for (const ChangeRun& run : runs) {
    RunGroup& group = groups[run.path];
    group.runs.push_back(&run);
    group.has_lines = group.has_lines || !run.removed.empty() || !run.added.empty();
    group.cosmetic = group.cosmetic && classify_file_change(run);
  }
  return groups;
}

// Per path, the fragment with the smallest start line (the first of equals).
std::unordered_map<std::string_view, const types::Fragment*> earliest_fragments(
    const std::vector<types::Fragment>& fragments) {
  std::unordered_map<std::string_view, const types::Fragment*> earliest;
  for (const types::Fragment& fragment : fragments) {
    auto [it, inserted] = earliest.emplace(fragment.id.path_view(), &fragment);
    if (!inserted && fragment.id.start < it->second->id.start) it->second = &fragment;
  }
  return earliest;
}

// Per path, whether some zero-context hunk spans two or more lines on a side.
std::unordered_map<std::string_view, bool> hunk_spans(const std::vector<git::DiffHunk>& hunks) {
  std::unordered_map<std::string_view, bool> spans;
  for (const git::DiffHunk& hunk : hunks) {
    bool& multi = spans[hunk.path ? std::string_view(*hunk.path) : std::string_view()];
    multi = multi || hunk.old_count >= 2 || hunk.new_count >= 2;
  }
  return spans;
}

bool all_mechanical(const RunGroup& group) {
  auto mechanical = [](std::string_view line) { return MECHANICAL_LINE->matches_anywhere(line); };
  return std::all_of(group.runs.begin(), group.runs.end(), [&](const ChangeRun* run) {
    return std::all_of(run->removed.begin(), run->removed.end(), mechanical) &&
           std::all_of(run->added.begin(), run->added.end(), mechanical);
  });
}

}  // namespace

const util::Lazy<util::Regex> MECHANICAL_LINE(build_mechanical_line);

std::string_view class_name(ChangeClass change_class) {
  switch (change_class) {
    case ChangeClass::Content: return "content";
    case ChangeClass::Unknown: return "unknown";
    case ChangeClass::Mechanical: return "mechanical";
    case ChangeClass::Generated: return "generated";
    case ChangeClass::Layout: return "layout";
  }
  return "unknown";
}

std::vector<ChangeClassEntry> classify_changed_files(const std::string& root, const std::vector<std::string>& changed,
                                                     const std::vector<git::DiffHunk>& hunks,
                                                     const std::vector<ChangeRun>& runs,
                                                     const std::vector<types::Fragment>& fragments,
                                                     const GeneratedTest& is_generated) {
  const std::unordered_map<std::string, RunGroup> groups = group_runs(runs);
  const auto earliest = earliest_fragments(fragments);
  const auto spans = hunk_spans(hunks);
  std::vector<ChangeClassEntry> entries;
  entries.reserve(changed.size());
  for (const std::string& path : changed) {
    std::string key = candidate_files::relative_path(root, path);
    const std::string plain = util::lossy_utf8(path);
    auto classified = [&](ChangeClass change_class, std::string_view reason) {
      entries.push_back({std::move(key), change_class, reason});
    };
    const auto fragment = earliest.find(plain);
    const auto span = spans.find(plain);
    const auto group = groups.find(key);
    const bool has_lines = group != groups.end() && group->second.has_lines;
    // Judged below the root: a checkout under a "generated" folder holds ordinary files.
    if (fragment != earliest.end() && is_generated(key, fragment->second->content_view())) {
      classified(ChangeClass::Generated, kGeneratedHeader);
    } else if (span == spans.end()) {
      classified(ChangeClass::Unknown, kNoHunks);
    } else if (has_lines && group->second.cosmetic) {
      classified(ChangeClass::Layout, kLayoutOnly);
    } else if (span->second) {
      classified(ChangeClass::Content, kMultiLine);
    } else if (!has_lines) {
      classified(ChangeClass::Unknown, kNoDiffText);
    } else if (all_mechanical(group->second)) {
      classified(ChangeClass::Mechanical, kMechanical);
    } else {
      classified(ChangeClass::Unknown, kSingleLine);
    }
  }
  return entries;
}

}  // namespace tavolin::change_class
