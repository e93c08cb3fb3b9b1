#include "candidate_files/listing.hpp"

#include <tbb/blocked_range.h>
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
#include "git/side_by_side.hpp"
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

// A candidate's root-relative form (none outside the root), where a link on
// it leads, and where a link on its relative form leads when that is
// another text.
struct LinkedCandidate {
  std::optional<std::string> relative;
  std::optional<sanitize::LinkTarget> target;
  std::optional<sanitize::LinkTarget> relative_target;
};

// Neighbouring paths share directories, so each slice keeps one resolver.
constexpr size_t kLinkSlice = 256;

// Every candidate's links resolved once, on the pool: the ignore check asks
// for their targets and the withheld test judges them.
std::vector<LinkedCandidate> linked_candidates(const std::string& root, const std::vector<std::string>& candidates) {
  std::vector<LinkedCandidate> linked(candidates.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, candidates.size(), kLinkSlice), [&](const auto& slice) {
      sanitize::LinkResolver resolver(root);
      for (size_t i = slice.begin(); i != slice.end(); ++i) {
        LinkedCandidate& entry = linked[i];
        entry.target = resolver.target(candidates[i]);
        if (!git::relative_under(candidates[i], root)) continue;
        entry.relative = relative_path(root, candidates[i]);
        const bool same_text = pathutil::to_backslashes(root, *entry.relative) == candidates[i];
        entry.relative_target = same_text ? entry.target : resolver.target(*entry.relative);
      }
    });
  });
  return linked;
}

// The relative paths of the candidates, and of the files their links lead
// to, that git's and the project's rules ignore.
std::unordered_set<std::string> tracked_ignored(const std::string& root, const std::vector<LinkedCandidate>& linked) {
  std::vector<std::string> asked;
  for (const LinkedCandidate& entry : linked) {
    if (entry.relative) asked.push_back(*entry.relative);
  }
  for (const LinkedCandidate& entry : linked) {
    if (entry.relative && entry.relative_target && entry.relative_target->inside)
      asked.push_back(entry.relative_target->path);
  }
  std::unordered_set<std::string> ignored;
  for (const auto& [path, git_rule] : git::check_ignored(root, asked, true)) ignored.insert(path);
  return ignored;
}

// The candidates (the listed ones, or those `keep` flags among them) that
// are neither secret nor ignored, in order.
std::vector<std::string> without_withheld(const std::string& root, const std::vector<std::string>& candidates,
                                          const std::vector<LinkedCandidate>& linked,
                                          const std::unordered_set<std::string>& ignored,
                                          const std::vector<char>* keep = nullptr) {
  std::vector<char> passes(candidates.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, candidates.size(), [&](size_t i) {
      if (keep && !(*keep)[i]) return;
      passes[i] = sanitize::is_secret_rel_path(root, candidates[i], ignored, linked[i].target) ? 0 : 1;
    });
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (passes[i]) out.push_back(candidates[i]);
  }
  return out;
}

LimitReason listing_failure_reason(const git::GitError& error) {
  switch (error.kind()) {
    case git::GitError::Kind::Timeout:
    case git::GitError::Kind::Cancelled: return LimitReason::Deadline;
    case git::GitError::Kind::BlobTooLarge: return LimitReason::FileTooLarge;
    default: return LimitReason::ReadFailed;
  }
}

// How the tree source's language test goes for a path: known by its name,
// dropped (excluded, or an extension of no language), or decided by the
// blob's first bytes.
enum class NameVerdict : char { Known, Dropped, Sniff };

NameVerdict name_verdict(const std::string& path) {
  const std::string text = util::lossy_utf8(path);
  if (known_by_name(text)) return NameVerdict::Known;
  return has_extension(text) ? NameVerdict::Dropped : NameVerdict::Sniff;
}

// The blobs of the names that need it read in one row, judged by their
// first bytes; true where the blob shows a language.
std::vector<char> sniffed_languages(source::SourceReader& reader, const std::vector<std::string>& paths) {
  std::vector<char> found(paths.size(), 0);
  size_t next = 0;
  resource::read_source_texts(reader, paths, [&](const std::string& path, std::optional<std::string> content) {
    found[next++] =
        content && languages::detect_language(util::lossy_utf8(path), std::string_view(*content).substr(0, kSniffBytes));
    return true;
  });
  return found;
}

// The tree's entries that their names let through (in order, with their
// verdicts), and the paths among them whose blobs decide.
struct NamedEntries {
  std::vector<const git::LsTreeEntry*> entries;
  std::vector<std::string> paths;
  std::vector<NameVerdict> verdicts;
  std::vector<std::string> sniffed;
};

// The names are judged on the pool.
NamedEntries named_entries(const std::vector<git::LsTreeEntry>& entries, const ExcludedSet& excluded) {
  std::vector<NameVerdict> verdicts(entries.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) {
      verdicts[i] = excluded.contains(entries[i].path) ? NameVerdict::Dropped : name_verdict(entries[i].path);
    });
  });
  NamedEntries named;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (verdicts[i] == NameVerdict::Dropped) continue;
    named.entries.push_back(&entries[i]);
    named.paths.push_back(entries[i].path);
    named.verdicts.push_back(verdicts[i]);
    if (verdicts[i] == NameVerdict::Sniff) named.sniffed.push_back(entries[i].path);
  }
  return named;
}

// The blobs the names leave open are read in one row on this thread while
// another has git check the ignore rules for every path the names let
// through (each path's answer is its own, so asking for the few that the
// blobs then turn down changes none). Limits are recorded on this thread.
std::vector<std::string> from_revision_tree(const std::string& root, source::SourceReader& reader,
                                            const std::vector<git::LsTreeEntry>& entries, const ExcludedSet& excluded,
                                            resource::RunBudget& budget) {
  const NamedEntries named = named_entries(entries, excluded);
  const std::vector<LinkedCandidate> linked = linked_candidates(root, named.paths);
  std::unordered_set<std::string> ignored;
  std::vector<char> sniffed_found;
  git::run_side_by_side({[&] { ignored = tracked_ignored(root, linked); },
                         [&] { sniffed_found = sniffed_languages(reader, named.sniffed); }});
  const uint64_t cap = resource::ParseLimits::get().max_file_bytes;
  std::vector<char> kept(named.entries.size(), 0);
  size_t next_sniffed = 0;
  for (size_t i = 0; i < named.entries.size(); ++i) {
    if (named.verdicts[i] == NameVerdict::Sniff && !sniffed_found[next_sniffed++]) continue;
    if (named.entries[i]->size <= cap) kept[i] = 1;
    else budget.limit_file(LimitReason::FileTooLarge, relative_path(root, named.entries[i]->path));
  }
  return without_withheld(root, named.paths, linked, ignored, &kept);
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
  const std::vector<LinkedCandidate> linked = linked_candidates(root, joined);
  std::vector<char> admitted(joined.size(), 0);
  tbb::task_group admission;
  admission.run([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, joined.size(), [&](size_t i) {
        admitted[i] = admit_entry(joined[i], admission_root, excluded, budget) ? 1 : 0;
      });
    });
  });
  const std::unordered_set<std::string> ignored = tracked_ignored(root, linked);
  admission.wait();
  return without_withheld(root, joined, linked, ignored, &admitted);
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
  const std::vector<LinkedCandidate> linked = linked_candidates(root, listed);
  std::vector<std::string> relative;
  for (const LinkedCandidate& entry : linked) {
    if (entry.relative) relative.push_back(*entry.relative);
  }
  return without_withheld(root, listed, linked, git::ignored_path_set(root, relative));
}

// The revision's blobs below the filter; the whole revision's listing is
// the request's shared one.
Result<git::LsTreeListing, git::GitError> revision_entries(const source::SourceReader* reader,
                                                           const std::vector<std::string>& path_filter) {
  if (path_filter.empty()) return git::revision_listing(reader);
  auto listed = git::ls_tree_sizes(reader, path_filter);
  if (!listed.ok()) return make_err(std::move(listed).error());
  if (!listed.value()) return git::LsTreeListing();
  return git::LsTreeListing(std::make_shared<const std::vector<git::LsTreeEntry>>(std::move(*listed.value())));
}

}  // namespace

std::vector<std::string> list_repository_files(const std::string& root, const ExcludedSet& excluded,
                                               const std::vector<std::string>& path_filter,
                                               resource::RunBudget& budget) {
  source::ReaderHandle reader = source::current_reader();
  auto tree = revision_entries(reader.get(), path_filter);
  if (!tree.ok()) {
    budget.record_limit(listing_failure_reason(tree.error()));
    return {};
  }
  if (tree.value()) return from_revision_tree(root, *reader, *tree.value(), excluded, budget);
  if (auto indexed = from_index(root, excluded, path_filter, budget)) return std::move(*indexed);
  return from_walk(root, excluded, path_filter, budget);
}

}  // namespace tavolin::candidate_files
