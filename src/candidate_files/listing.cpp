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
#include "languages/detection.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/files.hpp"
#include "resource/limits.hpp"
#include "sanitize/secret_paths.hpp"
#include "source/source_reader.hpp"
#include "source/source_text.hpp"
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

// The root-relative forms of the candidates inside the root, in order; made
// on the pool, since each is a walk over the components of two paths.
std::vector<std::string> relative_forms(const std::string& root, const std::vector<std::string>& candidates) {
  std::vector<std::optional<std::string>> forms(candidates.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, candidates.size(), [&](size_t i) {
      if (git::relative_under(candidates[i], root)) forms[i] = relative_path(root, candidates[i]);
    });
  });
  std::vector<std::string> relative;
  for (std::optional<std::string>& form : forms) {
    if (form) relative.push_back(std::move(*form));
  }
  return relative;
}

// Where the links on the candidates' relative forms lead, inside the root.
std::vector<std::string> inside_targets(const std::vector<LinkedCandidate>& linked) {
  std::vector<std::string> targets;
  for (const LinkedCandidate& entry : linked) {
    if (entry.relative && entry.relative_target && entry.relative_target->inside)
      targets.push_back(entry.relative_target->path);
  }
  return targets;
}

// The asked relative paths that git's and the project's rules ignore.
std::unordered_set<std::string> ignored_among(const std::string& root, const std::vector<std::string>& asked) {
  std::unordered_set<std::string> ignored;
  for (const auto& [path, git_rule] : git::check_ignored(root, asked, true)) ignored.insert(path);
  return ignored;
}

// The relative paths of the candidates (judged with `own_match`), and of the
// files their links lead to (judged as withheld_paths judges them), that
// git's and the project's rules ignore.
std::unordered_set<std::string> ignored_of(const std::string& root, const std::vector<LinkedCandidate>& linked,
                                           bool own_match) {
  std::vector<std::string> asked;
  for (const LinkedCandidate& entry : linked) {
    if (entry.relative) asked.push_back(*entry.relative);
  }
  std::unordered_set<std::string> ignored;
  for (const auto& [path, git_rule] : git::check_ignored(root, asked, own_match, inside_targets(linked)))
    ignored.insert(path);
  return ignored;
}

// For each candidate (the listed ones, or those `keep` flags among them),
// whether it is neither secret nor ignored.
std::vector<char> unwithheld(const std::string& root, const std::vector<std::string>& candidates,
                             const std::vector<LinkedCandidate>& linked, const std::unordered_set<std::string>& ignored,
                             const std::vector<char>* keep = nullptr) {
  std::vector<char> passes(candidates.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, candidates.size(), [&](size_t i) {
      if (keep && !(*keep)[i]) return;
      passes[i] = sanitize::is_secret_rel_path(root, candidates[i], ignored, linked[i].target) ? 0 : 1;
    });
  });
  return passes;
}

// The candidates that unwithheld lets through, in order.
std::vector<std::string> without_withheld(const std::string& root, const std::vector<std::string>& candidates,
                                          const std::vector<LinkedCandidate>& linked,
                                          const std::unordered_set<std::string>& ignored,
                                          const std::vector<char>* keep = nullptr) {
  const std::vector<char> passes = unwithheld(root, candidates, linked, ignored, keep);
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
  source::read_source_texts(reader, paths, [&](const std::string& path, std::optional<std::string> content) {
    found[next++] =
        content && languages::detect_language(util::lossy_utf8(path), std::string_view(*content).substr(0, kSniffBytes));
    return true;
  });
  return found;
}

// The listed paths that their names let through (in order, with their
// verdicts and places in the listing).
struct NamedEntries {
  std::vector<size_t> listed;
  std::vector<std::string> paths;
  std::vector<NameVerdict> verdicts;
};

// The names are judged on the pool.
NamedEntries named_entries(const std::vector<std::string>& listed) {
  std::vector<NameVerdict> verdicts(listed.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, listed.size(), [&](size_t i) { verdicts[i] = name_verdict(listed[i]); });
  });
  NamedEntries named;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (verdicts[i] == NameVerdict::Dropped) continue;
    named.listed.push_back(i);
    named.paths.push_back(listed[i]);
    named.verdicts.push_back(verdicts[i]);
  }
  return named;
}

// The revision's blobs below the filter; the whole revision's listing is
// the request's shared one.
Result<git::LsTreeListing, git::GitError> revision_entries(const source::SourceReader& reader,
                                                           const std::vector<std::string>& path_filter) {
  if (path_filter.empty()) return git::revision_listing(&reader);
  auto listed = git::ls_tree_sizes(&reader, path_filter);
  if (!listed.ok()) return make_err(std::move(listed).error());
  return git::LsTreeListing(std::make_shared<const std::vector<git::LsTreeEntry>>(std::move(*listed.value())));
}

// Each named entry's blob size; none where the blob is missing. The sized
// listing holds the listed paths in their order, less the missing blobs.
std::vector<std::optional<uint64_t>> named_sizes(const NamedEntries& named, const std::vector<std::string>& listed,
                                                 const std::vector<git::LsTreeEntry>& sized) {
  std::vector<std::optional<uint64_t>> by_place(listed.size());
  size_t next = 0;
  for (size_t i = 0; i < listed.size() && next < sized.size(); ++i) {
    if (sized[next].path == listed[i]) by_place[i] = sized[next++].size;
  }
  std::vector<std::optional<uint64_t>> sizes;
  for (size_t place : named.listed) sizes.push_back(by_place[place]);
  return sizes;
}

// The revision tree's entries judged apart from the change: by their names,
// the first bytes of the blobs the names leave open, their links and the
// ignore rules. None of it depends on the changed files (each path's answer
// is its own), so it is made while the change is still being collected, and
// the walk only drops the changed files and those over the byte cap.
struct JudgedTree {
  NamedEntries named;
  std::vector<std::optional<uint64_t>> sizes;  // per named entry
  std::vector<char> shows_language;            // per named entry, whose blob is present
  std::vector<char> passes;                    // per named entry: neither secret nor ignored
};

// The listing failed: an error; the run stopped while it was judged: nothing.
using JudgedTreeResult = Result<std::shared_ptr<const JudgedTree>, git::GitError>;

// The sizes come once the listing's paths are in hand, and the blobs the
// names leave open (those that are present) are then read in one row. Beside
// that, git checks the ignore rules for every path the names let through,
// and the links are resolved and git checks the paths they lead to, as
// withheld_paths judges them (each path's answer is its own, so two queries
// answer as one).
JudgedTreeResult judge_tree(const std::string& root, source::SourceReader& reader,
                            const std::vector<std::string>& path_filter, resource::RunBudget* budget) {
  auto listed = git::listed_blob_paths(reader, path_filter);
  if (!listed.ok()) return make_err(std::move(listed).error());
  if (budget && !budget->check()) return std::shared_ptr<const JudgedTree>();
  auto judged = std::make_shared<JudgedTree>();
  judged->named = named_entries(listed.value());
  const NamedEntries& named = judged->named;
  const std::vector<std::string> relatives = relative_forms(root, named.paths);
  std::unordered_set<std::string> ignored, ignored_targets;
  std::optional<git::GitError> sizing_failure;
  std::vector<char> sniffed_found;
  std::vector<LinkedCandidate> linked;
  auto sized_and_sniffed = [&] {
    auto sized = revision_entries(reader, path_filter);
    if (!sized.ok()) {
      sizing_failure = std::move(sized).error();
      return;
    }
    judged->sizes = named_sizes(named, listed.value(), *sized.value());
    std::vector<std::string> sniffed;
    for (size_t i = 0; i < named.paths.size(); ++i) {
      if (named.verdicts[i] == NameVerdict::Sniff && judged->sizes[i]) sniffed.push_back(named.paths[i]);
    }
    sniffed_found = sniffed_languages(reader, sniffed);
  };
  git::run_side_by_side({[&] { ignored = ignored_among(root, relatives); }, sized_and_sniffed, [&] {
                           linked = linked_candidates(root, named.paths);
                           ignored_targets = git::ignored_path_set(root, inside_targets(linked));
                         }});
  if (sizing_failure) return make_err(std::move(*sizing_failure));
  if (budget && !budget->check()) return std::shared_ptr<const JudgedTree>();
  ignored.merge(ignored_targets);
  judged->shows_language.assign(named.paths.size(), 0);
  size_t next_sniffed = 0;
  for (size_t i = 0; i < named.paths.size(); ++i) {
    if (!judged->sizes[i]) continue;
    judged->shows_language[i] = named.verdicts[i] == NameVerdict::Sniff ? sniffed_found[next_sniffed++] : 1;
  }
  judged->passes = unwithheld(root, named.paths, linked, ignored, &judged->shows_language);
  return std::shared_ptr<const JudgedTree>(std::move(judged));
}

// The revision's tree below the filter judged once per request: a walk that
// asks while the read-ahead judges it waits for that.
JudgedTreeResult judged_tree(const std::string& root, source::SourceReader& reader,
                             const std::vector<std::string>& path_filter) {
  const resource::BudgetHandle budget = resource::current_budget();
  std::string key = "judged tree\n" + root + '\0' + reader.revision;
  for (const std::string& entry : path_filter) key.append(1, '\0').append(entry);
  auto remembered = [&]() -> std::shared_ptr<const JudgedTree> {
    if (!budget) return nullptr;
    return std::static_pointer_cast<const JudgedTree>(budget->remembered_table(key));
  };
  if (auto known = remembered()) return known;
  const git::InFlightRead judging(key);
  if (auto known = remembered()) return known;
  // A stopped run judges nothing: the judging that stopped left no tree, and
  // a second one would walk and read the whole tree again for nothing.
  if (budget && !budget->check()) return std::shared_ptr<const JudgedTree>();
  JudgedTreeResult judged = judge_tree(root, reader, path_filter, budget.get());
  if (!budget || !judged.ok() || !judged.value()) return judged;
  return std::static_pointer_cast<const JudgedTree>(budget->remember_table(key, std::move(judged).value()));
}

// The judged tree without the changed files; a file over the byte cap is
// recorded on this thread, in the tree's order.
std::vector<std::string> from_judged_tree(const std::string& root, const JudgedTree& judged,
                                          const ExcludedSet& excluded, resource::RunBudget& budget) {
  const NamedEntries& named = judged.named;
  std::vector<char> changed(named.paths.size(), 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, named.paths.size(), [&](size_t i) { changed[i] = excluded.contains(named.paths[i]); });
  });
  const uint64_t cap = resource::ParseLimits::get().max_file_bytes;
  std::vector<std::string> out;
  for (size_t i = 0; i < named.paths.size(); ++i) {
    if (changed[i] || !judged.shows_language[i]) continue;
    if (*judged.sizes[i] > cap) budget.limit_file(LimitReason::FileTooLarge, relative_path(root, named.paths[i]));
    else if (judged.passes[i]) out.push_back(named.paths[i]);
  }
  return out;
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
  const std::unordered_set<std::string> ignored = ignored_of(root, linked, true);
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
  // that they are visited in byte order. One the system had no descriptor
  // for is lost to the request, not skipped.
  static void push_children(const std::string& dir, std::vector<Visit>& stack) {
    platform::SysError failure;
    std::optional<std::vector<platform::DirEntry>> entries = platform::list_directory(dir, &failure);
    if (!entries) {
      git::note_shortage(failure);
      return;
    }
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
  return without_withheld(root, listed, linked, ignored_of(root, linked, false));
}

}  // namespace

void prepare_repository_files(const std::string& root, const std::vector<std::string>& path_filter) {
  if (source::ReaderHandle reader = source::current_reader()) (void)judged_tree(root, *reader, path_filter);
}

std::vector<std::string> list_repository_files(const std::string& root, const ExcludedSet& excluded,
                                               const std::vector<std::string>& path_filter,
                                               resource::RunBudget& budget) {
  if (source::ReaderHandle reader = source::current_reader()) {
    JudgedTreeResult judged = judged_tree(root, *reader, path_filter);
    if (!judged.ok()) {
      budget.record_limit(listing_failure_reason(judged.error()));
      return {};
    }
    return judged.value() ? from_judged_tree(root, *judged.value(), excluded, budget) : std::vector<std::string>{};
  }
  if (auto indexed = from_index(root, excluded, path_filter, budget)) return std::move(*indexed);
  return from_walk(root, excluded, path_filter, budget);
}

}  // namespace tavolin::candidate_files
