#include "candidate_files/listing.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <unordered_set>

#include "git/checks.hpp"
#include "git/ignore.hpp"
#include "git/queries.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "graph/pathutil.hpp"
#include "languages/detection.hpp"
#include "platform/files.hpp"
#include "resource/limits.hpp"
#include "resource/source_text.hpp"
#include "sanitize/secret_paths.hpp"
#include "source/source_reader.hpp"
#include "util/utf8.hpp"

namespace tavolin::candidate_files {
namespace {

using resource::LimitReason;

// The items for which `keep` holds, in order; `keep` runs on the pool.
template <class Keep>
std::vector<std::string> kept_in_order(const std::vector<std::string>& items, Keep&& keep) {
  std::vector<char> flags(items.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, items.size(), [&](size_t i) { flags[i] = keep(items[i]) ? 1 : 0; });
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (flags[i]) out.push_back(items[i]);
  }
  return out;
}

// The relative forms of the candidates that lie under the root.
std::vector<std::string> relative_forms(const std::string& root, const std::vector<std::string>& candidates) {
  std::vector<std::string> relative;
  for (const std::string& candidate : candidates) {
    if (git::relative_under(candidate, root)) relative.push_back(relative_path(root, candidate));
  }
  return relative;
}

std::vector<std::string> without_withheld(const std::string& root, const std::vector<std::string>& candidates,
                                          const std::unordered_set<std::string>& ignored) {
  return kept_in_order(candidates,
                       [&](const std::string& path) { return !sanitize::is_secret_rel_path(root, path, ignored); });
}

// The relative paths of the candidates, and of the files their links lead
// to, that git's and the project's rules ignore.
std::unordered_set<std::string> tracked_ignored(const std::string& root, const std::vector<std::string>& candidates) {
  std::unordered_set<std::string> ignored;
  const std::vector<std::string> asked = sanitize::with_link_targets(root, relative_forms(root, candidates));
  for (const auto& [path, git_rule] : git::check_ignored(root, asked, true))
    ignored.insert(path);
  return ignored;
}

LimitReason listing_failure_reason(const git::GitError& error) {
  switch (error.kind()) {
    case git::GitError::Kind::Timeout:
    case git::GitError::Kind::Cancelled: return LimitReason::Deadline;
    case git::GitError::Kind::BlobTooLarge: return LimitReason::FileTooLarge;
    default: return LimitReason::ReadFailed;
  }
}

// The tree source's language test: the path, else the blob's first bytes
// for a name without an extension.
bool tree_entry_has_language(source::SourceReader& reader, const git::LsTreeEntry& entry) {
  const std::string text = util::lossy_utf8(entry.path);
  if (known_by_name(text)) return true;
  if (has_extension(text)) return false;
  std::optional<std::string> content = resource::read_source_text(&reader, reader.root, entry.path);
  return content && languages::detect_language(text, std::string_view(*content).substr(0, kSniffBytes));
}

std::vector<std::string> from_revision_tree(const std::string& root, source::SourceReader& reader,
                                            const std::vector<git::LsTreeEntry>& entries, const ExcludedSet& excluded,
                                            resource::RunBudget& budget) {
  const uint64_t cap = resource::ParseLimits::get().max_file_bytes;
  std::vector<std::string> kept;
  for (const git::LsTreeEntry& entry : entries) {
    if (excluded.contains(entry.path) || !tree_entry_has_language(reader, entry)) continue;
    if (entry.size <= cap) kept.push_back(entry.path);
    else budget.limit_file(LimitReason::FileTooLarge, relative_path(root, entry.path));
  }
  return without_withheld(root, kept, tracked_ignored(root, kept));
}

// Git's index listing, admitted on the pool while this thread has git check
// every listed path against the ignore rules (each path's answer is its own,
// so asking for more paths changes none); nothing when git fails.
std::optional<std::vector<std::string>> from_index(const std::string& root, const ExcludedSet& excluded,
                                                   const std::vector<std::string>& path_filter,
                                                   resource::RunBudget& budget) {
  std::vector<std::string> args = {"ls-files", "-z"};
  if (!path_filter.empty()) {
    if (!git::validate_pathspecs(path_filter).ok()) return std::nullopt;
    args.emplace_back("--");
    args.insert(args.end(), path_filter.begin(), path_filter.end());
  }
  auto listed = git::run_nul_list(root, args);
  if (!listed.ok()) return std::nullopt;
  std::vector<std::string> joined;
  for (const std::string& path : listed.value()) {
    if (git::stays_inside(path)) joined.push_back(pathutil::to_backslashes(root, path));
  }
  const AdmissionRoot admission_root(root);
  std::vector<std::string> admitted;
  tbb::task_group admission;
  admission.run([&] {
    admitted = kept_in_order(
        joined, [&](const std::string& path) { return admit_entry(path, admission_root, excluded, budget); });
  });
  const std::unordered_set<std::string> ignored = tracked_ignored(root, joined);
  admission.wait();
  return without_withheld(root, admitted, ignored);
}

bool skipped_directory(const std::string& name) {
  return util::is_valid_utf8(name) && (name.starts_with('.') || name == "__pycache__" || name == "node_modules");
}

// Depth first, parents before their contents, names in byte order; links are
// not followed below the starting point.
class Walker {
 public:
  Walker(const std::string& root, const ExcludedSet& excluded, resource::RunBudget& budget)
      : root_(root), excluded_(excluded), budget_(budget) {}

  // False once the list is full.
  bool walk_from(const std::string& start) {
    std::optional<platform::FileStatus> status = platform::file_status(start);
    if (!status) return true;
    std::vector<Visit> stack = {{start, status->directory}};
    while (!stack.empty()) {
      Visit visit = std::move(stack.back());
      stack.pop_back();
      if (visit.directory) push_children(visit.path, stack);
      else if (!offer(visit.path)) return false;
    }
    return true;
  }

  std::vector<std::string> take() { return std::move(listed_); }

 private:
  struct Visit {
    std::string path;
    bool directory;
  };

  // A directory's children pushed in reverse byte order of their names, so
  // that they are visited in byte order.
  static void push_children(const std::string& dir, std::vector<Visit>& stack) {
    std::optional<std::vector<platform::DirEntry>> entries = platform::list_directory(dir);
    if (!entries) return;
    std::sort(entries->begin(), entries->end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
      if (it->kind == platform::EntryKind::Symlink) continue;
      const bool directory = it->kind == platform::EntryKind::Directory;
      if (directory && skipped_directory(it->name)) continue;
      stack.push_back({pathutil::to_backslashes(dir, it->name), directory});
    }
  }

  bool offer(const std::string& path) {
    if (admit_entry(path, root_, excluded_, budget_)) listed_.push_back(path);
    return listed_.size() < kWalkLimit;
  }

  const AdmissionRoot root_;
  const ExcludedSet& excluded_;
  resource::RunBudget& budget_;
  std::vector<std::string> listed_;
};

std::vector<std::string> from_walk(const std::string& root, const ExcludedSet& excluded,
                                   const std::vector<std::string>& path_filter, resource::RunBudget& budget) {
  std::vector<std::string> starts;
  if (path_filter.empty()) starts.push_back(root);
  for (const std::string& entry : path_filter) {
    if (git::stays_inside(entry)) starts.push_back(pathutil::to_backslashes(root, entry));
  }
  Walker walker(root, excluded, budget);
  for (const std::string& start : starts) {
    if (!walker.walk_from(start)) {
      budget.record_limit(LimitReason::CandidateLimit);
      break;
    }
  }
  std::vector<std::string> listed = walker.take();
  return without_withheld(root, listed, git::ignored_path_set(root, relative_forms(root, listed)));
}

}  // namespace

std::vector<std::string> list_repository_files(const std::string& root, const ExcludedSet& excluded,
                                               const std::vector<std::string>& path_filter,
                                               resource::RunBudget& budget) {
  source::ReaderHandle reader = source::current_reader();
  auto tree = git::ls_tree_sizes(reader.get(), path_filter);
  if (!tree.ok()) {
    budget.record_limit(listing_failure_reason(tree.error()));
    return {};
  }
  if (tree.value()) return from_revision_tree(root, *reader, *tree.value(), excluded, budget);
  if (auto indexed = from_index(root, excluded, path_filter, budget)) return std::move(*indexed);
  return from_walk(root, excluded, path_filter, budget);
}

}  // namespace tavolin::candidate_files
