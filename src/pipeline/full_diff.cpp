/*
 * Turns a repository and an optional diff range into a document with the fragments of the changed
 * files. full_diff_road sets the timeout, resolves scope and range, collects the hunks and takes
 * withheld and ignored paths out before parsing starts. What is left goes through files_to_parse
 * to render_changed_files, which parses, adds signatures, counts tokens, classifies the change and
 * renders under one run budget. When no range or no file is left, full_diff_result builds a
 * document without fragments instead. Collected carries the ranges, the removed paths and their
 * counts between these steps.
 */
#include "pipeline/full_diff.hpp"

#include <algorithm>

#include "change_class/runs.hpp"
#include "core/core_fragments.hpp"
#include "fragmentation/generated.hpp"
#include "fragmentation/parse_stage.hpp"
#include "git/diff.hpp"
#include "git/range.hpp"
#include "git/watched_command.hpp"
#include "pathutil/pathutil.hpp"
#include "pipeline/change_collection.hpp"
#include "pipeline/request/scope.hpp"
#include "pipeline/revision.hpp"
#include "sanitize/secret_paths.hpp"
#include "signatures/signatures.hpp"
#include "tokens/tokens.hpp"
#include "util/utf8.hpp"

namespace tavolin::pipeline {
namespace {

using types::Fragment;

// Untracked files count unless two sides are compared.
bool includes_untracked(const git::ResolvedRange& resolved) {
  // A range text such as "a..b" without a window gives false; "HEAD", a windowed range or no range
  // at all gives true.
  return !(resolved.range && !resolved.window && resolved.range->find("..") != std::string::npos);
}

// A range without a path gives the empty string.
std::string range_relative(const std::string& root, const ChangedRange& range) {
  return range.path ? relative_text(root, *range.path) : std::string();
}

RunError git_failure(git::GitError error) { return RunError(std::move(error)); }

// Filled step by step in full_diff_road and only read afterwards. withheld gains the paths of
// ignored link targets late, so files_to_parse must run after that merge.
struct Collected {
  std::vector<ChangedRange> ranges;
  std::vector<std::string> untracked;
  std::unordered_set<std::string> withheld;
  git::IgnoreAnswer ignored;
  ExcludedChanges excluded;
};

// The changed names with the untracked files, without gone, secret and ignored paths.
RunResult<std::vector<std::string>> files_to_parse(const std::string& root, const std::optional<std::string>& range,
                                                   const std::vector<std::string>& paths, const Collected& collected) {
  auto names = git::diff_changed_names(root, range, paths);
  if (!names) return make_err(git_failure(std::move(names).error()));
  std::vector<std::string> files = std::move(names).value();
  // Untracked files are not among the diff's names, so they are appended before the filters and
  // pass through the same checks.
  files.insert(files.end(), collected.untracked.begin(), collected.untracked.end());
  auto gone = gone_paths(root, range, paths, nullptr);
  if (!gone) return make_err(git_failure(std::move(gone).error()));
  std::vector<std::string> kept;
  for (std::string& file : files) {
    if (contains_canonical(*gone, file)) continue;
    const std::string relative = relative_text(root, file);
    if (sanitize::is_secret_rel_path(root, file, collected.withheld)) continue;
    if (collected.ignored.contains(relative)) continue;
    // Compares with the last kept path, so a repeat goes even when skipped paths stood between: a,
    // a, b gives a, b.
    if (!kept.empty() && kept.back() == file) continue;
    kept.push_back(std::move(file));
  }
  return kept;
}

// The changed-line runs of the patch, for the files that kept a range; the
// classes of a file without runs fall back to what its hunks tell.
std::vector<change_class::ChangeRun> patch_runs(const std::string& root, const std::optional<std::string>& range,
                                                const std::vector<std::string>& paths,
                                                const std::vector<ChangedRange>& ranges) {
  auto patch = git::diff_text(root, range, paths);
  // A failed patch is not an error here: the request goes on without runs.
  if (!patch) return {};
  PathTextSet changed;
  for (const ChangedRange& r : ranges) changed.insert(range_relative(root, r));
  std::vector<change_class::ChangeRun> runs = change_class::parse_diff_hunks(std::make_shared<const std::string>(std::move(patch).value()));
  std::erase_if(runs, [&](const change_class::ChangeRun& run) { return !changed.contains(run.path); });
  return runs;
}

RunResult<render::DiffContext> render_changed_files(const RepoScope& scope, const std::optional<std::string>& range,
                                                    const FullDiffRequest& request, const Collected& collected,
                                                    std::vector<std::string> files) {
  const std::string& root = scope.root;
  std::optional<std::string> base, head;
  // Without two sides in the range, base and head stay empty and no commit message is looked up
  // below.
  if (range)
    if (auto sides = git::split_range(*range)) {
      base = sides->first;
      head = sides->second;
    }
  const std::vector<std::string> revisions = diff_range_sides(base, head);
  // parse.reader points at batch, so it has to outlive parse_files.
  git::WatchedCommand batch(root);
  const resource::BudgetHandle budget = resource::RunBudget::from_timeout(request.timeout_secs);
  if (source::ReaderHandle reader = open_revision_reader(root, range)) budget->set_blob_reader(reader);
  // Makes the budget the thread's current one until this function returns; the reader is attached
  // before that.
  resource::BudgetScope installed(budget);

  fragmentation::ParseRequest parse;
  // A copy, because files is sorted and then moved into the change facts further down.
  parse.files = files;
  parse.root = root;
  parse.revisions = revisions;
  parse.reader = &batch;
  parse.must_parse = true;
  parse.hunks = collected.ranges;
  parse.budget = budget;
  types::FragmentIdSet seen;
  std::vector<Fragment> fragments = fragmentation::parse_files(parse, seen);
  count_fragment_tokens(fragments);
  // Signatures are derived from the parsed fragments and get their own token count before they are
  // appended, so core selection, classification and rendering all see both kinds.
  std::vector<Fragment> signatures = signatures::extract_signatures(fragments);
  count_fragment_tokens(signatures);
  fragments.insert(fragments.end(), std::make_move_iterator(signatures.begin()),
                   std::make_move_iterator(signatures.end()));
  // Sets the file order that classification and the document's file list receive; the rendered
  // fragments are ordered separately by fragments_of_paths.
  std::stable_sort(files.begin(), files.end(), pathutil::component_order_less);

  const types::FragmentIdSet core = core::core_fragments(collected.ranges, fragments);
  // Copies the wanted fragments, since the full list is still needed for the classes and the
  // context header.
  const std::vector<Fragment> rendered = fragments_of_paths(fragments, files);
  // Parsing was the last step to read through batch, so its child is waited for before the
  // remaining git calls.
  git::wait_child(batch);
  std::optional<std::string> commit_message;
  if (head)
    if (auto message = head_commit_message(root, *head)) commit_message = commit_subject(*message);
  auto gone = deleted_and_renamed_files(root, range, scope.paths, budget);
  if (!gone) return make_err(git_failure(std::move(gone).error()));

  ChangeFacts change;
  // Must come before files is moved into change.changed_files below.
  change.classes = change_class::classify_changed_files(root, files, collected.ranges,
                                                        patch_runs(root, range, scope.paths, collected.ranges),
                                                        fragments, fragmentation::is_generated);
  change.changed_files = std::move(files);
  change.deleted_files = std::move(gone->deleted);
  change.renamed_files = std::move(gone->renamed);
  change.excluded = collected.excluded;
  change.commit_message = std::move(commit_message);
  render::DiffContext doc;
  render::render_diff_context(doc, root, rendered, request.no_content, core, {}, {},
                              context_header(root, std::move(change), FileListing::Relative, fragments));
  // Read after rendering, because doc is empty until then. The lambda takes its own copy of the
  // set and limits the coverage report to paths the document lists as changed.
  const PathTextSet relative(doc.changed_files.begin(), doc.changed_files.end());
  std::vector<resource::LimitReason> reasons;
  if (doc.redactions) reasons.push_back(resource::LimitReason::SanitizationRedaction);
  doc.coverage = budget->report(reasons, [relative](const std::string& path) { return relative.contains(path); });
  return doc;
}

}  // namespace

std::vector<Fragment> fragments_of_paths(const std::vector<Fragment>& fragments, const std::vector<std::string>& paths) {
  PathTextSet wanted;
  // Paths are turned into lossy UTF-8 text first, the form compared with the path text of the
  // fragment ids.
  for (const std::string& p : paths) wanted.insert(util::lossy_utf8(p));
  std::vector<Fragment> out;
  for (const Fragment& f : fragments)
    if (wanted.contains(std::string(f.id.path_view()))) out.push_back(f);
  // Fragments a:10, b:1, a:2 come out as a:2, a:10, b:1; equal path and start keep their input
  // order.
  std::stable_sort(out.begin(), out.end(), [](const Fragment& a, const Fragment& b) {
    if (a.id.path_view() != b.id.path_view()) return a.id.path_view() < b.id.path_view();
    return a.id.start < b.id.start;
  });
  return out;
}

void count_fragment_tokens(std::vector<Fragment>& fragments) { tokens::fill_token_counts(fragments); }

// Classification gets no ranges, runs or fragments, so it has only the root and the file list to
// work from. No run budget exists on this route, hence the nullptr.
RunResult<render::DiffContext> full_diff_result(const std::string& root, const std::optional<std::string>& range,
                                                const std::vector<std::string>& paths,
                                                const std::vector<std::string>& changed_files,
                                                const ExcludedChanges& excluded) {
  auto gone = deleted_and_renamed_files(root, range, paths, nullptr);
  if (!gone) return make_err(git_failure(std::move(gone).error()));
  ChangeFacts change;
  change.changed_files = changed_files;
  change.classes = change_class::classify_changed_files(root, changed_files, {}, {}, {}, fragmentation::is_generated);
  change.deleted_files = std::move(gone->deleted);
  change.renamed_files = std::move(gone->renamed);
  change.excluded = excluded;
  render::DiffContext doc;
  render::render_diff_context(doc, root, {}, false, {}, {}, {},
                              context_header(root, std::move(change), FileListing::ByClass, {}));
  return doc;
}

RunResult<render::DiffContext> full_diff_road(const FullDiffRequest& request) {
  // Declared first so that it covers every git call below and ends on each return.
  resource::RequestTimeoutScope timeout(request.timeout_secs);
  auto scope = resolve_scope(request.repo_root, request.paths);
  if (!scope) return make_err(git_failure(std::move(scope).error()));
  const std::string& root = scope->root;
  auto resolved = git::resolve_diff_range(root, request.range);
  if (!resolved) return make_err(git_failure(std::move(resolved).error()));
  const std::optional<std::string> range = resolved->range;

  auto changed = changed_ranges(root, range, scope->paths, includes_untracked(*resolved), nullptr);
  if (!changed) return make_err(git_failure(std::move(changed).error()));
  // Only ranges and untracked are moved out; secret_renamed stays valid in changed for the next
  // call.
  Collected collected{std::move(changed->ranges), std::move(changed->untracked), {}, {}, {}};
  collected.withheld = withhold_secret_paths(root, collected.ranges, changed->secret_renamed);
  // Starts the count that later steps add to: 2 withheld, then 1 ignored by policy, then 3 linked
  // give 6.
  collected.excluded.policy_excluded_count = collected.withheld.size();
  // Captures by reference, so each call reports the exclusions counted up to that moment.
  auto without_code = [&]() -> RunResult<render::DiffContext> {
    auto files = changed_file_list(root, range, scope->paths, collected.untracked, nullptr);
    if (!files) return make_err(git_failure(std::move(files).error()));
    return full_diff_result(root, range, scope->paths, *files, collected.excluded);
  };
  if (collected.ranges.empty()) return without_code();
  collected.ignored = ignored_changed_files(root, collected.ranges);
  // Runs before the erase below, while the ranges of ignored files have not yet been dropped
  // there.
  FlaggedPaths flagged = filter_flagged_paths(root, collected.ranges, collected.ignored);
  collected.excluded.ignored_changes = std::move(flagged.git_ignored);
  collected.excluded.policy_excluded_count += flagged.policy_ignored.size();
  std::erase_if(collected.ranges,
                [&](const ChangedRange& r) { return collected.ignored.contains(range_relative(root, r)); });
  std::unordered_set<std::string> linked = withhold_ignored_targets(root, collected.ranges, collected.ignored);
  // Counted before the merge, which moves the elements out of linked and leaves only those
  // withheld already had.
  collected.excluded.policy_excluded_count += linked.size();
  collected.withheld.merge(linked);
  // Asked again because the ignore steps may have removed the last range.
  if (collected.ranges.empty()) return without_code();

  auto files = files_to_parse(root, range, scope->paths, collected);
  // Already a RunError, so it is passed on without git_failure.
  if (!files) return make_err(std::move(files).error());
  // Ranges can remain with no file to parse, for instance when every changed name is gone; the
  // document then gets an empty changed-file list.
  if (files->empty()) return full_diff_result(root, range, scope->paths, {}, collected.excluded);
  return render_changed_files(*scope, range, request, collected, std::move(files).value());
}

}  // namespace tavolin::pipeline
