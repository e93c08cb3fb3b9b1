/*
 * Collects what a change request touches, by asking git for diffs, renames, deletions, untracked
 * files and history. collect_changes first starts reads ahead, whose answers later steps find
 * again with the request. It then gathers the changed ranges and passes them through
 * filter_ranges, which takes out withheld, ignored and lockfile ranges in that order. If no range
 * is left, the result is a NonCodeChanges with file lists and a count; otherwise a full ChangeSet
 * is filled with diff text, file lists and history. Several steps take the run's budget: with one,
 * a timeout or cancellation is recorded and the step goes on with less, and without one the error
 * is returned. working_tree_changes uses the same range collection to name the definitions touched
 * since HEAD.
 */
#include "pipeline/change_collection.hpp"

#include <algorithm>

#include "candidate_files/admission.hpp"
#include "candidate_files/listing.hpp"
#include "edges/history/cochange.hpp"
#include "edges/registry.hpp"
#include "fragmentation/file_tables.hpp"
#include "fragmentation/parse_stage.hpp"
#include "git/batch_reader.hpp"
#include "git/checks.hpp"
#include "git/diff.hpp"
#include "git/ignore.hpp"
#include "git/queries.hpp"
#include "git/range.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "pathutil/pathutil.hpp"
#include "pipeline/request/lockfiles.hpp"
#include "platform/canonical_path.hpp"
#include "platform/files.hpp"
#include "resource/limits.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/secret_paths.hpp"
#include "source/source_reader.hpp"
#include "util/lines.hpp"
#include "util/sort_unique.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::pipeline {
namespace {

using git::GitError;
using OptionalRange = std::optional<std::string>;
using Paths = std::vector<std::string>;

// With a budget, a deadline or cancellation is recorded and the step goes on
// empty; true when the error was taken that way.
bool degrades(const resource::BudgetHandle& budget, const GitError& error) {
  // A null budget sends every git error back to the caller. collect_changes uses this on purpose
  // when it asks for the gone paths.
  if (!budget) return false;
  if (error.kind() == GitError::Kind::Timeout) {
    budget->record_limit(resource::LimitReason::Deadline);
    return true;
  }
  if (error.kind() == GitError::Kind::Cancelled) {
    budget->record_limit(resource::LimitReason::Cancelled);
    return true;
  }
  return false;
}

// A path that cannot be made canonical is kept as given, so a set filled through this function and
// a lookup made through it still agree on that path.
std::string canonical_or_same(const std::string& path) {
  auto canonical = platform::canonicalize_without_verbatim_prefix(path);
  return canonical.ok() ? std::move(canonical).value() : path;
}

// Removal of duplicates compares neighbours only, so the sort must come first and must place paths
// with equal comparison keys side by side. The sort is stable: among paths that order as equal,
// the one given first survives.
void sort_unique_components(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return pathutil::component_order_less(a, b); });
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const std::string& a, const std::string& b) {
                            return pathutil::comparison_key(a) == pathutil::comparison_key(b);
                          }),
              paths.end());
}

// Drops the flag that tells a git rule from a policy rule; the secret-path checks that take these
// keys need membership alone.
std::unordered_set<std::string> keys_of(const git::IgnoreAnswer& ignored) {
  std::unordered_set<std::string> keys;
  for (const auto& [path, git_rule] : ignored) keys.insert(path);
  return keys;
}

// The new sides (absolute, canonical where possible) of renames whose old side
// is withheld: the file still holds the secret's lines under a name the policy passes.
std::set<std::string> secret_rename_targets(const std::string& root,
                                            const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> sources;
  for (const auto& [from, to] : pairs) sources.push_back(pathutil::to_forward_slashes(from));
  // Without renames there is nothing to ask the policy.
  if (sources.empty()) return {};
  const std::vector<std::string> withheld_list = sanitize::withheld_paths(root, sources);
  const std::unordered_set<std::string> withheld(withheld_list.begin(), withheld_list.end());
  std::set<std::string> targets;
  for (const auto& [from, to] : pairs) {
    // The old side is converted exactly as it was for the question above; a different slash form
    // would miss the withheld entry.
    if (withheld.count(pathutil::to_forward_slashes(from)) > 0)
      targets.insert(canonical_or_same(pathutil::to_backslashes(root, to)));
  }
  return targets;
}

// Paths outside the root are left out, so the result can be shorter than the input and positions
// in the two lists do not correspond.
std::vector<std::string> relative_forms(const std::string& root, const std::vector<std::string>& paths) {
  std::vector<std::string> relative;
  for (const std::string& path : paths) {
    if (std::optional<std::string> form = relative_form(root, path)) relative.push_back(std::move(*form));
  }
  return relative;
}

// An untracked text file; an empty one has no range.
struct UntrackedText {
  // Unset for an empty file, which changed_ranges still lists as untracked.
  std::optional<ChangedRange> range;
};

// Nothing for a file that cannot be read (one the system had no descriptor
// for is lost to the request) or holds a NUL byte in its sniffed start. The
// file is counted, never held; one too large to be parsed as a changed file
// is judged by its size, and its range runs to its end.
std::optional<UntrackedText> untracked_text(const std::string& path) {
  auto scan = platform::scan_text_file(path, fragmentation::SNIFF_LIMITS.first,
                                       resource::ParseLimits::get().max_changed_file_bytes);
  if (!scan.ok()) git::note_shortage(platform::SysError{scan.error().code});
  if (!scan.ok() || scan->binary) return std::nullopt;
  // Must come before the line count, which gives a file without any newline one line.
  if (scan->bytes == 0) return UntrackedText{};
  // A last line without a newline still counts: two lines hold 1 newline if the text stops after
  // the second line, giving 1 + 1 = 2, and 2 newlines if it ends with one, giving 2 + 0 = 2. When
  // the scan has no newline count, the largest value stands in, so the range reaches past any real
  // end of the file.
  const uint64_t lines = scan->newlines ? *scan->newlines + (scan->ends_with_newline ? 0 : 1) : UINT32_MAX;
  ChangedRange range;
  range.path = make_shared_text(util::lossy_utf8(path));
  range.new_start = 1;
  // Clamped before the cast, since a larger 64-bit count would wrap to a small one.
  range.new_count = static_cast<uint32_t>(std::min<uint64_t>(lines, UINT32_MAX));
  return UntrackedText{std::move(range)};
}

// Kept for the request, like the diffs: one request sees one state of the work tree.
Result<Paths, GitError> untracked_listing(const std::string& root, const Paths& paths) {
  // The pathspecs are checked before git is run with them, and a bad one is returned as this
  // listing's error.
  if (auto valid = git::validate_pathspecs(paths); !valid.ok()) return make_err(std::move(valid).error());
  auto listed = git::untracked_files(root, paths);
  if (!listed.ok()) return make_err(std::move(listed).error());
  // Names are separated by NUL bytes, so a file name that holds a newline stays in one piece.
  return git::nul_pieces(listed.value());
}

// The view points into the range's shared text and must not outlive it. A range without a path
// gives an empty view.
std::string_view range_path(const ChangedRange& range) { return range.path ? std::string_view(*range.path) : ""; }

// What filter_ranges leaves of the ranges, together with what it took out. Both outcomes of
// collect_changes draw on it.
struct FilteredRanges {
  std::vector<ChangedRange> ranges;
  // Keyed by root-relative path. The value is true when a git rule ignores the file and false when
  // the policy does, which is how filter_flagged_paths reads it. Kept here so that collect_changes
  // need not ask again.
  git::IgnoreAnswer ignored;
  std::vector<std::string> lockfile_changes;
  std::vector<std::string> ignored_changes;
  // Counts distinct root-relative paths, not ranges: a withheld file with three hunks adds 1.
  uint64_t policy_excluded_count = 0;
};

// Secret files withheld, ignored files dropped, lockfiles taken out.
FilteredRanges filter_ranges(const std::string& root, std::vector<ChangedRange> ranges,
                             const std::set<std::string>& secret_renamed) {
  FilteredRanges filtered;
  // Secrets go first, so the ignore question below is asked about the remaining ranges alone.
  const uint64_t withheld = withhold_secret_paths(root, ranges, secret_renamed).size();
  filtered.policy_excluded_count = withheld;
  // With no range left the ignore answer and both lists stay empty, but the count of withheld
  // files is already set.
  if (ranges.empty()) return filtered;
  filtered.ignored = ignored_changed_files(root, ranges);
  // Must run before the ranges are erased below, because it finds the flagged paths by walking
  // them.
  FlaggedPaths flagged = filter_flagged_paths(root, ranges, filtered.ignored);
  filtered.ignored_changes = std::move(flagged.git_ignored);
  filtered.policy_excluded_count = withheld + flagged.policy_ignored.size();
  // A range outside the root has no relative form and stays.
  std::erase_if(ranges, [&](const ChangedRange& range) {
    std::optional<std::string> relative = relative_form(root, range_path(range));
    return relative && filtered.ignored.count(*relative) > 0;
  });
  // A second secret check, now with the ignored paths known. Files that are ignored themselves are
  // already gone, so this adds files the check refuses because of those paths. With 2 secret
  // files, 1 ignored by policy and 1 found here, the count is 2 + 1 + 1 = 4.
  filtered.policy_excluded_count += withhold_ignored_targets(root, ranges, filtered.ignored).size();
  for (const ChangedRange& range : ranges) {
    // Lockfile names are noted before their ranges are erased below; afterwards nothing would tell
    // that they changed.
    if (!is_lockfile(range_path(range))) continue;
    if (std::optional<std::string> relative = relative_form(root, range_path(range)))
      filtered.lockfile_changes.push_back(std::move(*relative));
  }
  // A lockfile with several hunks was added once for each of them.
  util::sort_unique(filtered.lockfile_changes);
  std::erase_if(ranges, [](const ChangedRange& range) { return is_lockfile(range_path(range)); });
  filtered.ranges = std::move(ranges);
  return filtered;
}

// Moves the lockfile and ignored lists out of `filtered`, so the caller must not read them
// afterwards.
NonCodeChanges non_code(std::vector<std::string> changed, std::vector<std::string> untracked,
                        FilteredRanges& filtered) {
  return NonCodeChanges{std::move(changed), std::move(untracked), std::move(filtered.lockfile_changes),
                        std::move(filtered.ignored_changes), filtered.policy_excluded_count};
}

// Where the history of a request's range is read: the sides of a two-sided
// range, the commit whose subject is taken and the span whose commits are
// counted and whose messages are read.
struct HistorySpan {
  // Set together from a two-sided range; both stay empty for a single revision or no range.
  std::optional<std::string> base, head;
  std::optional<std::string> subject_of;
  // Start and end of the span. A single revision is taken as the start of a span that ends at
  // HEAD.
  std::optional<std::pair<std::string, std::string>> log_range;
};

// For a range that splits into main and topic, base is main, head and subject_of are topic, and
// log_range is (main, topic). For the single revision v1, log_range is (v1, HEAD) and the rest
// stays empty. Without a range nothing is set.
HistorySpan history_span(const ChangeRequest& request) {
  HistorySpan span;
  if (request.range) {
    if (auto sides = git::split_range(*request.range)) {
      span.base = sides->first;
      span.head = sides->second;
    }
  }
  // A staged request keeps the sides it may have, but has no commit to take a subject from and no
  // span to count.
  if (request.staged) return span;
  if (span.head) {
    span.subject_of = span.head;
    if (span.base) span.log_range = std::make_pair(*span.base, *span.head);
  } else if (request.range) {
    span.log_range = revision_to_head(*request.range);
  }
  return span;
}

// Empty for an unstaged request without a two-sided range; read_ahead then falls back to HEAD.
std::optional<std::string> head_revision_of(const ChangeRequest& request, const HistorySpan& span) {
  return request.staged ? request.staged->base_commit : span.head;
}

// The revisions, subject, commit count and messages of the change set.
void fill_history(const ChangeRequest& request, ChangeSet& set) {
  const HistorySpan span = history_span(request);
  const std::optional<std::string>& base = span.base;
  set.revisions = diff_range_sides(base, span.head);
  set.head_revision = head_revision_of(request, span);
  if (span.subject_of) {
    if (std::optional<std::string> message = head_commit_message(request.root, *span.subject_of))
      set.commit_message = commit_subject(*message);
  }
  set.commit_count = git::count_commits(span.log_range, request.root);
  if (span.log_range)
    set.commit_messages = git::commit_messages(request.root, span.log_range->first, span.log_range->second);
  // The base is chosen in order: the left side of a two-sided range, then the range text itself
  // when it is a single revision, then the head revision. The last case gives a staged request its
  // base commit, and leaves the field empty when there was no range at all.
  if (base) {
    set.base_revision = base;
  } else if (!request.staged && request.range && !span.head) {
    set.base_revision = request.range;
  } else {
    set.base_revision = set.head_revision;
  }
}

// The definitions of the range's file that overlap it, without those that
// enclose another of them.
std::vector<const types::Fragment*> innermost_definitions(const std::vector<types::Fragment>& fragments,
                                                          const ChangedRange& range) {
  const uint32_t last = range.new_start + (range.new_count > 0 ? range.new_count - 1 : 0);
  std::vector<const types::Fragment*> touching;
  for (const types::Fragment& fragment : fragments) {
    // working_tree_changes dereferences the symbol of what is returned here, so fragments without
    // one have to be skipped.
    if (!types::is_definition_kind(fragment.kind) || !fragment.symbol) continue;
    if (fragment.id.path_view() != range_path(range)) continue;
    // Both ends are inclusive, so a definition that ends on the range's first line counts as
    // touched.
    if (fragment.id.start <= last && fragment.id.end >= range.new_start) touching.push_back(&fragment);
  }
  std::vector<const types::Fragment*> innermost;
  for (const types::Fragment* outer : touching) {
    const bool encloses_another = std::ranges::any_of(touching, [&](const types::Fragment* inner) {
      return !(inner->id == outer->id) && inner->id.start >= outer->id.start && inner->id.end <= outer->id.end;
    });
    if (!encloses_another) innermost.push_back(outer);
  }
  // The pointers lead into `fragments`, which has to outlive them unchanged.
  return innermost;
}

}  // namespace

// Gives the text form in which the ignored and withheld sets are keyed: relative to the root, with
// forward slashes and invalid UTF-8 replaced. It is meant for comparing and showing; after a
// replacement it may no longer open the file. Nothing is returned for a path outside the root.
std::optional<std::string> relative_form(const std::string& root, std::string_view path) {
  std::optional<std::string> below = git::relative_under(path, root);
  if (!below) return std::nullopt;
  return pathutil::to_forward_slashes(util::lossy_utf8(*below));
}

// Joins the diff's hunks with one whole-file range for each untracked text file that is not empty.
// A failed diff always ends the call, since nothing can be built without it, while the rename and
// untracked questions may degrade under a budget.
Result<RangesAndUntracked, GitError> changed_ranges(const std::string& root, const OptionalRange& range,
                                                    const Paths& paths, bool include_untracked,
                                                    const resource::BudgetHandle& budget) {
  auto hunks = git::diff_hunks(root, range, paths);
  if (!hunks.ok()) return make_err(std::move(hunks).error());
  RangesAndUntracked result{std::move(hunks).value(), {}, {}};
  // Renames are asked for to find new names of withheld files among the diff's ranges, so without
  // ranges the question is spared.
  if (!result.ranges.empty()) {
    auto pairs = git::diff_renames(root, range, paths);
    if (pairs.ok()) result.secret_renamed = secret_rename_targets(root, pairs.value());
    else if (!degrades(budget, pairs.error())) return make_err(std::move(pairs).error());
  }
  if (!include_untracked) return result;
  auto listed = untracked_listing(root, paths);
  if (!listed.ok()) {
    // The ranges of tracked files are already complete here and are returned without the untracked
    // ones.
    if (degrades(budget, listed.error())) return result;
    return make_err(std::move(listed).error());
  }
  for (const std::string& entry : listed.value()) {
    // An entry that ends in a slash is a directory, not a file to scan.
    if (entry.ends_with('/') || !git::stays_inside(entry)) continue;
    const std::string path = pathutil::to_backslashes(root, entry);
    if (!candidate_files::file_metadata(root, path)) continue;
    std::optional<UntrackedText> file = untracked_text(path);
    if (!file) continue;
    // An empty file has no lines to point at, yet it is still listed as untracked below.
    if (file->range) result.ranges.push_back(std::move(*file->range));
    result.untracked.push_back(path);
  }
  return result;
}

// Erases from the caller's vector and returns the relative texts of what was erased. A range
// outside the root can be erased without appearing in the result, so the size of the set may be
// lower than the number of files removed.
std::unordered_set<std::string> withhold_secret_paths(const std::string& root, std::vector<ChangedRange>& ranges,
                                                      const std::set<std::string>& secret_renamed) {
  std::unordered_set<std::string> withheld;
  std::erase_if(ranges, [&](const ChangedRange& range) {
    const std::string path(range_path(range));
    // No ignored paths are known at this point, hence the empty set. The rename lookup comes
    // second because it has to make the path canonical.
    if (!sanitize::is_secret_rel_path(root, path, {}) && !contains_canonical(secret_renamed, path)) return false;
    if (std::optional<std::string> relative = relative_form(root, range_path(range)))
      withheld.insert(std::move(*relative));
    return true;
  });
  return withheld;
}

// The same removal as withhold_secret_paths, but judged with the ignored paths, so it can run only
// after ignored_changed_files has answered.
std::unordered_set<std::string> withhold_ignored_targets(const std::string& root, std::vector<ChangedRange>& ranges,
                                                         const git::IgnoreAnswer& ignored) {
  const std::unordered_set<std::string> keys = keys_of(ignored);
  std::unordered_set<std::string> withheld;
  std::erase_if(ranges, [&](const ChangedRange& range) {
    if (!sanitize::is_secret_rel_path(root, range_path(range), keys)) return false;
    if (std::optional<std::string> relative = relative_form(root, range_path(range)))
      withheld.insert(std::move(*relative));
    return true;
  });
  return withheld;
}

git::IgnoreAnswer ignored_changed_files(const std::string& root, const std::vector<ChangedRange>& ranges) {
  std::vector<std::string> relative;
  for (const ChangedRange& range : ranges) {
    if (std::optional<std::string> form = relative_form(root, range_path(range))) relative.push_back(std::move(*form));
  }
  // Ranges that all lie outside the root leave nothing to ask.
  if (relative.empty()) return {};
  return sanitize::ignored_with_link_targets(root, relative);
}

// Splits the ignored files by the rule that matched: those under a git rule are named in the
// result's ignored changes, while those under the policy are merely counted by filter_ranges.
FlaggedPaths filter_flagged_paths(const std::string& root, const std::vector<ChangedRange>& ranges,
                                  const git::IgnoreAnswer& ignored) {
  FlaggedPaths flagged;
  for (const ChangedRange& range : ranges) {
    std::optional<std::string> relative = relative_form(root, range_path(range));
    if (!relative) continue;
    auto found = ignored.find(*relative);
    if (found == ignored.end()) continue;
    if (found->second) {
      flagged.git_ignored.push_back(std::move(*relative));
    } else {
      flagged.policy_ignored.insert(std::move(*relative));
    }
  }
  // The list gets an entry for each hunk of a file; the policy side is a set and needs no such
  // step.
  util::sort_unique(flagged.git_ignored);
  return flagged;
}

// Builds the list for a result without code ranges. Under a budget, a timeout while asking for
// names leaves the untracked files alone in the list. Deleted files, old names of renames,
// lockfiles and secret paths are then removed, and the rest is sorted without duplicates.
Result<std::vector<std::string>, GitError> changed_file_list(const std::string& root, const OptionalRange& range,
                                                             const Paths& paths, std::vector<std::string> untracked,
                                                             const resource::BudgetHandle& budget) {
  std::vector<std::string> files;
  auto names = git::diff_changed_names(root, range, paths);
  if (names.ok()) {
    files = std::move(names).value();
  } else if (!degrades(budget, names.error())) {
    return make_err(std::move(names).error());
  }
  files.insert(files.end(), std::make_move_iterator(untracked.begin()), std::make_move_iterator(untracked.end()));
  // With no files there is nothing to filter, so the questions about deletions and ignore rules
  // are spared.
  if (files.empty()) return files;
  auto gone = gone_paths(root, range, paths, budget);
  if (!gone.ok()) return make_err(std::move(gone).error());
  const std::unordered_set<std::string> ignored =
      keys_of(sanitize::ignored_with_link_targets(root, relative_forms(root, files)));
  std::erase_if(files, [&](const std::string& path) {
    return contains_canonical(gone.value(), path) || is_lockfile(path) ||
           sanitize::is_secret_rel_path(root, path, ignored);
  });
  sort_unique_components(files);
  return files;
}

// Unites the deleted files with the result of rename_sources. The two questions degrade
// separately, so under a budget one can fail and the other still contributes.
Result<std::set<std::string>, GitError> gone_paths(const std::string& root, const OptionalRange& range,
                                                   const Paths& paths, const resource::BudgetHandle& budget) {
  std::set<std::string> gone;
  auto deleted = git::diff_deleted_names(root, range, paths);
  if (deleted.ok()) {
    gone = std::move(deleted).value();
  } else if (!degrades(budget, deleted.error())) {
    return make_err(std::move(deleted).error());
  }
  auto renamed = rename_sources(root, range, paths);
  if (renamed.ok()) {
    gone.merge(renamed.value());
  } else if (!degrades(budget, renamed.error())) {
    return make_err(std::move(renamed).error());
  }
  return gone;
}

// Besides the old side of each rename, the set holds the new side of renames whose old side is
// withheld. Callers drop whatever is in it, so such a file leaves the changed list although it
// still exists.
Result<std::set<std::string>, GitError> rename_sources(const std::string& root, const OptionalRange& range,
                                                       const Paths& paths) {
  auto pairs = git::diff_renames(root, range, paths);
  if (!pairs.ok()) return make_err(std::move(pairs).error());
  std::set<std::string> sources = secret_rename_targets(root, pairs.value());
  for (const auto& [from, to] : pairs.value()) sources.insert(canonical_or_same(pathutil::to_backslashes(root, from)));
  return sources;
}

// `set` must hold paths in the form canonical_or_same gives, because the lookup converts `path`
// alone.
bool contains_canonical(const std::set<std::string>& set, const std::string& path) {
  return set.count(canonical_or_same(path)) > 0;
}

Result<DeletedAndRenamed, GitError> deleted_and_renamed_files(const std::string& root, const OptionalRange& range,
                                                              const Paths& paths,
                                                              const resource::BudgetHandle& budget) {
  DeletedAndRenamed result;
  auto deleted = git::diff_deleted_names(root, range, paths);
  if (deleted.ok()) {
    for (const std::string& path : deleted.value())
      result.deleted.push_back(relative_form(root, path).value_or(pathutil::to_forward_slashes(path)));
    // Changing the slashes and cutting the root can disturb the order the paths came in.
    std::sort(result.deleted.begin(), result.deleted.end());
  } else if (!degrades(budget, deleted.error())) {
    return make_err(std::move(deleted).error());
  }
  auto renamed = renamed_pairs(root, range, paths);
  if (renamed.ok()) {
    result.renamed = std::move(renamed).value();
  } else if (!degrades(budget, renamed.error())) {
    return make_err(std::move(renamed).error());
  }
  // Deleted files and both sides of renames go into one policy question, whose answer then filters
  // both lists.
  std::vector<std::string> asked = result.deleted;
  for (const RenamePair& pair : result.renamed) {
    asked.push_back(pair.first);
    asked.push_back(pair.second);
  }
  if (asked.empty()) return result;
  const std::vector<std::string> withheld_list = sanitize::withheld_paths(root, asked);
  const std::unordered_set<std::string> withheld(withheld_list.begin(), withheld_list.end());
  std::erase_if(result.deleted, [&](const std::string& path) { return withheld.count(path) > 0; });
  // One withheld side is enough to drop the pair, since the pair carries both names.
  std::erase_if(result.renamed, [&](const RenamePair& pair) {
    return withheld.count(pair.first) > 0 || withheld.count(pair.second) > 0;
  });
  return result;
}

Result<std::vector<RenamePair>, GitError> renamed_pairs(const std::string& root, const OptionalRange& range,
                                                        const Paths& paths) {
  auto pairs = git::diff_renames(root, range, paths);
  if (!pairs.ok()) return make_err(std::move(pairs).error());
  std::vector<RenamePair> renamed;
  for (auto& [from, to] : pairs.value())
    renamed.emplace_back(pathutil::to_forward_slashes(std::move(from)), pathutil::to_forward_slashes(std::move(to)));
  return renamed;
}

// The head comes first and equal sides are listed once: base a with head b gives b, a; a with a
// gives a; a base alone gives just that base.
std::vector<std::string> diff_range_sides(const std::optional<std::string>& base,
                                          const std::optional<std::string>& head) {
  std::vector<std::string> sides;
  if (head) sides.push_back(*head);
  if (base && (!head || *base != *head)) sides.push_back(*base);
  return sides;
}

// Returning true moves on to the next line and false stops. A message with a blank line, then an
// indented "Fix parser", then a body gives "Fix parser"; a message of blank lines gives nothing.
std::optional<std::string> commit_subject(std::string_view message) {
  std::optional<std::string> subject;
  util::for_each_line(message, [&](std::string_view line) {
    const std::string_view trimmed = util::trim_white(line);
    if (trimmed.empty()) return true;
    subject = std::string(trimmed);
    return false;
  });
  return subject;
}

std::pair<std::string, std::string> revision_to_head(const std::string& revision) { return {revision, "HEAD"}; }

// An empty message counts as none, so the change set's subject stays unset.
std::optional<std::string> head_commit_message(const std::string& root, const std::string& revision) {
  std::string message = git::commit_message(root, revision);
  if (message.empty()) return std::nullopt;
  return message;
}

namespace {

// The scope is opened inside the wrapper, so it covers the read on whichever thread runs it and
// closes when that read ends.
std::vector<std::function<void()>> ahead_of_use(std::vector<std::function<void()>> reads) {
  for (std::function<void()>& read : reads) {
    read = [read = std::move(read)] {
      git::ReadAheadScope ahead;
      read();
    };
  }
  return reads;
}

// The reads the collection goes on to make, each a git child of its own,
// with the index's ignore files, the analysed revision's blob listing and
// the table of its blob ids that the stages after it ask for, and the
// candidate listing's judgement of that revision's tree: their answers stay
// with the request, where the steps below find them. With the request's BackgroundReads they run on
// while the collection goes on, and a step waits only for the read it asks;
// the diff of the changed lines, which the collection asks first, starts
// first, instead of after every other read's thread has begun. Without,
// they run side by side and are waited for, that diff on this thread.
void read_ahead(const ChangeRequest& request) {
  if (!resource::current_budget()) return;  // nothing would keep the answers
  // Copies, which the lambdas copy in turn: a background read can still be running after this
  // function has returned.
  const std::string root = request.root;
  const OptionalRange range = request.range;
  const Paths paths = request.paths;
  const HistorySpan span = history_span(request);
  // Runs on this thread before any of the reads below is started.
  if (git::reads_work_tree(range)) {
    git::ReadAheadScope ahead;
    git::read_index_path(root);
  }
  // The slowest reads, which walk the work tree or list the whole revision, start first.
  std::vector<std::function<void()>> reads;
  if (request.include_untracked) reads.emplace_back([=] { (void)untracked_listing(root, paths); });
  // The project's ignore files are found among all the untracked files.
  if (!request.include_untracked || !paths.empty()) reads.emplace_back([=] { (void)git::untracked_files(root, {}); });
  // The lambda keeps its own copy of the handle for as long as the read may run.
  if (const source::ReaderHandle reader = source::current_reader())
    reads.emplace_back([=] {
      (void)git::revision_listing(reader.get());
      git::prepare_blob_ids(reader->root, reader->revision);
    });
  reads.emplace_back([=] { (void)git::diff_renames(root, range, paths); });
  reads.emplace_back([=] { (void)git::diff_text(root, range, paths); });
  reads.emplace_back([=] { (void)git::diff_changed_names(root, range, paths); });
  reads.emplace_back([=] { (void)git::diff_deleted_names(root, range, paths); });
  if (span.subject_of) reads.emplace_back([=] { (void)git::commit_message(root, *span.subject_of); });
  if (span.log_range) {
    reads.emplace_back([=] { (void)git::count_commits(span.log_range, root); });
    reads.emplace_back([=] { (void)git::commit_messages(root, span.log_range->first, span.log_range->second); });
  }
  reads.emplace_back([=] { git::list_project_ignore_files(root); });
  // The candidate listing's judgement of the tree is no read ahead: what it
  // finds, a refused child included, is what the listing uses.
  const std::function<void()> changed_lines = [=] { (void)git::diff_hunks(root, range, paths); };
  // Wraps a copy, because `reads` itself is still needed if the background start is refused.
  std::vector<std::function<void()>> background = ahead_of_use(reads);
  // Both inserts go to the front, so the final order is the changed lines, then the repository
  // files, then the other reads.
  background.insert(background.begin(), [=] { candidate_files::prepare_repository_files(root, paths); });
  background.insert(background.begin(), ahead_of_use({changed_lines}).front());
  // The co-change builder's log, the slowest read of a small tree, only in the background.
  if (!edges::disabled_builder_names().contains("cochange"))
    edges::history::cochange::read_log_ahead(root, head_revision_of(request, span).value_or("HEAD"));
  // False means nothing was started there, and the same reads are then run side by side with the
  // changed lines added last.
  if (git::start_in_background(background)) return;
  reads.push_back(changed_lines);
  git::run_side_by_side(ahead_of_use(std::move(reads)));
}

}  // namespace

// Returns an error when the diff itself cannot be had, NonCodeChanges when no code range is left
// after filtering, and a ChangeSet otherwise. The reads started first make the same git questions
// as the steps below, with equal arguments; changing the arguments in one place alone would make
// the early answer useless.
Result<CollectedChanges, GitError> collect_changes(const ChangeRequest& request) {
  const std::string& root = request.root;
  read_ahead(request);
  // A change set with revisions has its files read from them, through the
  // blob reader: its git starts up while the collection waits for its diffs.
  const HistorySpan span = history_span(request);
  if (request.blob_reader != nullptr && (span.base || span.head)) git::start_reader_ahead(*request.blob_reader);
  auto collected = changed_ranges(root, request.range, request.paths, request.include_untracked, request.budget);
  if (!collected.ok()) return make_err(std::move(collected).error());
  std::vector<std::string> untracked = std::move(collected->untracked);
  FilteredRanges filtered = filter_ranges(root, std::move(collected->ranges), collected->secret_renamed);
  if (filtered.ranges.empty()) {
    // `untracked` is copied here because it is moved into the result two lines further on.
    auto changed = changed_file_list(root, request.range, request.paths, untracked, request.budget);
    if (!changed.ok()) return make_err(std::move(changed).error());
    return CollectedChanges(non_code(std::move(changed).value(), std::move(untracked), filtered));
  }
  auto set = std::make_unique<ChangeSet>();
  // From here on the diff text and the changed names are required: an error ends the collection
  // even with a budget.
  auto diff = git::diff_text(root, request.range, request.paths);
  if (!diff.ok()) return make_err(std::move(diff).error());
  set->diff_text = std::make_shared<const std::string>(std::move(diff).value());
  auto names = git::diff_changed_names(root, request.range, request.paths);
  if (!names.ok()) return make_err(std::move(names).error());
  std::vector<std::string> changed = std::move(names).value();
  changed.insert(changed.end(), untracked.begin(), untracked.end());
  if (changed.empty()) return CollectedChanges(non_code({}, {}, filtered));
  // No budget is passed, so a timeout is returned as an error. With one, the set could come back
  // incomplete and deleted files would stay in the changed list.
  auto gone = gone_paths(root, request.range, request.paths, nullptr);
  if (!gone.ok()) return make_err(std::move(gone).error());
  // These lists are additional information, so under a budget they may come back empty or partial.
  auto deleted_renamed = deleted_and_renamed_files(root, request.range, request.paths, request.budget);
  if (!deleted_renamed.ok()) return make_err(std::move(deleted_renamed).error());
  // Reuses the answer filter_ranges obtained; it was moved into `filtered` and is still intact.
  const std::unordered_set<std::string> ignored = keys_of(filtered.ignored);
  std::erase_if(changed, [&](const std::string& path) {
    return contains_canonical(gone.value(), path) || is_lockfile(path) ||
           sanitize::is_secret_rel_path(root, path, ignored);
  });
  set->ranges = std::move(filtered.ranges);
  set->changed_files = std::move(changed);
  set->untracked_files = std::move(untracked);
  set->deleted_files = std::move(deleted_renamed->deleted);
  set->renamed_files = std::move(deleted_renamed->renamed);
  set->lockfile_changes = std::move(filtered.lockfile_changes);
  set->ignored_changes = std::move(filtered.ignored_changes);
  set->policy_excluded_count = filtered.policy_excluded_count;
  fill_history(request, *set);
  // Taken last, so the time covers the history queries as well.
  set->elapsed_ms = platform::elapsed_ms(request.start);
  return CollectedChanges(std::move(set));
}

// Starts the co-change log from the range text alone, before a ChangeRequest is needed. A
// two-sided range reads from its right side; a single revision or no range reads from HEAD.
// Nothing is started when that builder is disabled.
void read_history_ahead(const std::string& root, const std::optional<std::string>& range_text) {
  if (edges::disabled_builder_names().contains("cochange")) return;
  std::optional<std::pair<std::string, std::string>> sides;
  if (range_text) sides = git::split_range(util::trim_white(*range_text));
  edges::history::cochange::read_log_ahead(root, sides ? sides->second : "HEAD");
}

// Compares the work tree, untracked files included, with HEAD and returns the sorted names of the
// innermost definitions touched. There is no budget, so any git error gives an empty list, which
// looks the same as no changes.
std::vector<std::string> working_tree_changes(const std::string& root) {
  auto collected = changed_ranges(root, std::string("HEAD"), {}, true, nullptr);
  if (!collected.ok()) return {};
  const std::vector<ChangedRange>& ranges = collected->ranges;
  std::vector<std::string> files;
  for (const ChangedRange& range : ranges) files.emplace_back(range_path(range));
  // A file with several hunks appears once for each in the ranges but should be parsed once.
  sort_unique_components(files);
  fragmentation::ParseRequest parse;
  parse.files = files;
  parse.root = root;
  parse.must_parse = true;
  parse.hunks = ranges;
  parse.budget = resource::RunBudget::unbounded();
  types::FragmentIdSet seen;
  const std::vector<types::Fragment> fragments = fragmentation::parse_files(parse, seen);
  std::vector<std::string> symbols;
  for (const ChangedRange& range : ranges) {
    for (const types::Fragment* fragment : innermost_definitions(fragments, range)) symbols.push_back(*fragment->symbol);
  }
  // Two ranges inside one function both yield its name, and so do equally named definitions in
  // different files.
  util::sort_unique(symbols);
  return symbols;
}

}  // namespace tavolin::pipeline
