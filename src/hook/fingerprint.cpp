/*
 * Turns a diff range into one hash of what it changes. pending_change splits the range, lists the
 * changed files, adds untracked ones when the working tree is a side, fills in what stands for
 * content that has no object id yet, then sorts the records and hashes them. A failure while
 * listing ends as Unknown, but one in hash-object only makes the records fall back to size and
 * time.
 */
#include "hook/fingerprint.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "git/checks.hpp"
#include "git/range.hpp"
#include "git/runner.hpp"
#include "pathutil/pathutil.hpp"
#include "hook/repository.hpp"
#include "platform/files.hpp"
#include "provenance/provenance.hpp"
#include "resource/limits.hpp"
#include "util/fnv1a.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::hook {
namespace {

constexpr std::string_view kSubmoduleMode = "160000";

struct RangeEnds {
  std::string base;
  std::optional<std::string> head;
};

// A two-sided range with a base splits; anything else is a base compared with the working tree.
std::optional<RangeEnds> range_ends(std::string_view range) {
  // The whole text as base with no head is the default: "HEAD" stays a base against the working
  // tree, while "A..B" becomes base "A" and head "B".
  RangeEnds ends{std::string(range), std::nullopt};
  if (std::optional<git::RangeSides> sides = git::range_sides(range); sides && sides->base)
    ends = {*sides->base, sides->head};
  if (!git::validate_rev_arg(ends.base).ok()) return std::nullopt;
  if (ends.head && !git::validate_rev_arg(*ends.head).ok()) return std::nullopt;
  return ends;
}

// Git prints an id of zeros for content it has not stored, and untracked files are added with an
// empty state, for which all_of is true as well.
bool needs_content(std::string_view state) {
  return std::all_of(state.begin(), state.end(), [](char c) { return c == '0'; });
}

std::optional<std::vector<ChangeRecord>> changed_files(const std::string& root, const RangeEnds& ends) {
  // parse_diff_raw relies on two of these: -z ends each path with NUL and leaves it unquoted, and
  // --no-renames keeps one path per record, where a rename would bring two.
  std::vector<std::string> args{"diff", "--raw", "-z", "--no-abbrev", "--no-renames", "--ignore-submodules=dirty",
                                ends.base};
  if (ends.head) args.push_back(*ends.head);
  args.push_back("--");
  // Against the work tree the diff would refresh the index: it reads a copy. A
  // submodule's work tree is not looked into (that would run its own filters).
  auto output = ends.head ? git::run(root, args) : git::run_on_index_copy(root, args);
  if (!output.ok()) return std::nullopt;
  return parse_diff_raw(git::nul_pieces(output.value()));
}

bool add_untracked_files(const std::string& root, std::vector<ChangeRecord>& records) {
  auto untracked = git::run_nul_list(root, {"ls-files", "-o", "--exclude-standard", "-z"});
  if (!untracked.ok()) return false;
  // The empty state marks the content as still to be filled in; the mode is a fixed text, not read
  // from the file.
  for (std::string& path : untracked.value()) records.push_back({std::move(path), "100644", ""});
  return true;
}

// The records whose content git is asked to hash, by index. A file too large
// to be parsed as a changed file is left to its size and time: hashing it
// whole could take the call's whole bound.
std::vector<size_t> hash_candidates(const std::string& root, const std::vector<ChangeRecord>& records) {
  const uint64_t largest = resource::ParseLimits::get().max_changed_file_bytes;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < records.size(); ++i) {
    const ChangeRecord& record = records[i];
    if (!needs_content(record.state) || record.mode == kSubmoduleMode) continue;
    const std::string full_path = pathutil::to_backslashes(root, record.path);
    // hash-object fails on a directory, and one failure costs every path its id, so only regular
    // files go in.
    if (platform::entry_kind(full_path) != platform::EntryKind::File) continue;
    if (std::optional<platform::FileStatus> status = platform::file_status(full_path); status && status->size <= largest)
      chosen.push_back(i);
  }
  return chosen;
}

std::vector<std::string> paths_at(const std::vector<ChangeRecord>& records, const std::vector<size_t>& indexes) {
  std::vector<std::string> paths;
  for (size_t i : indexes) paths.push_back(records[i].path);
  return paths;
}

// The object id of every path from one hash-object run fed on standard
// input; nothing on any failure, so that no path gets an id.
std::optional<std::vector<std::string>> hash_objects(const std::string& root, const std::vector<std::string>& paths) {
  platform::Command cmd = git::command(root);
  cmd.arg("hash-object").arg("--stdin-paths");
  cmd.stdin_mode = platform::Stdio::Piped;
  auto child = platform::Child::spawn(cmd);
  if (!child.ok()) return std::nullopt;
  std::string input;
  for (const std::string& path : paths) input += path + "\n";
  // The paths are fed from a thread of their own while the output is collected here; done in turn,
  // both processes could wait on a full pipe.
  auto feed = git::stdin_writer_thread(std::move(input), std::move(child->stdin_pipe));
  if (!feed.ok()) {
    git::kill_child(child.value());
    return std::nullopt;
  }
  auto output = git::collect_child_output(child.value());
  feed->join();
  if (!output.ok() || output->exit_code != 0) return std::nullopt;
  std::vector<std::string> ids;
  for (std::string_view line : util::split_lines(output->out)) ids.emplace_back(line);
  // Ids belong to paths by position, so the counts must match: a path with a line break in it
  // would be read as two.
  if (ids.size() != paths.size()) return std::nullopt;
  return ids;
}

// Times before 1970 count as 0, as the unsigned result cannot hold them; 2 s and 5 ns give
// 2000000005.
uint64_t nanoseconds_since_epoch(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<uint64_t>(time.tv_sec) * 1000000000ULL + static_cast<uint64_t>(time.tv_nsec);
}

// What stands for a file without a content id: a nested repository's HEAD,
// else its size and modification time, else "missing".
std::string content_without_id(const std::string& full_path) {
  std::optional<platform::FileStatus> status = platform::file_status(full_path);
  // Applies to submodules and untracked nested repositories; without a readable HEAD the directory
  // falls through to its size and time.
  if (status && status->directory) {
    if (auto head = git_stdout(full_path, {"rev-parse", "--verify", "--quiet", "HEAD"})) return "head-" + *head;
  }
  struct stat st{};
  if (::stat(full_path.c_str(), &st) != 0) return "missing";
  return "stat-" + std::to_string(st.st_size) + "-" + std::to_string(nanoseconds_since_epoch(st.st_mtim));
}

void fill_working_tree_states(const std::string& root, std::vector<ChangeRecord>& records) {
  const std::vector<size_t> hashed = hash_candidates(root, records);
  std::optional<std::vector<std::string>> ids;
  if (!hashed.empty()) ids = hash_objects(root, paths_at(records, hashed));
  // The k-th id belongs to the k-th candidate: with candidates 0 and 2, the second id goes to
  // record 2.
  if (ids) {
    for (size_t k = 0; k < hashed.size(); ++k) records[hashed[k]].state = std::move((*ids)[k]);
  }
  // What still needs content lands here: submodules, links, files over the limit, and the
  // candidates too when hashing failed.
  for (ChangeRecord& record : records) {
    if (needs_content(record.state)) record.state = content_without_id(pathutil::to_backslashes(root, record.path));
  }
}

// The NUL after each text keeps its borders in the hash: "ab", "c" and "a", "bc" differ. The
// length 1 is needed, as the literal alone would give an empty view.
uint64_t hash_text(uint64_t hash, std::string_view text) {
  return util::fnv1a_64_extend(util::fnv1a_64_extend(hash, text), std::string_view("\0", 1));
}

}  // namespace

std::vector<ChangeRecord> parse_diff_raw(const std::vector<std::string>& fields) {
  std::vector<ChangeRecord> records;
  // For the fields ":100644 100755 1a 2b M" and "x.sh" the record is "x.sh", "100755", "2b".
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string_view status = fields[i];
    while (status.starts_with(':')) status.remove_prefix(1);
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      const size_t space = status.find(' ', start);
      parts.push_back(status.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    if (parts.size() != 5) continue;
    // A deleted file has zeros as its new id; the word keeps needs_content from asking for its
    // content.
    const bool deleted = parts[4].starts_with('D');
    records.push_back({fields[i + 1], std::string(parts[1]), deleted ? std::string("deleted") : std::string(parts[3])});
  }
  return records;
}

std::vector<std::string> paths_to_hash(const std::string& root, const std::vector<ChangeRecord>& records) {
  return paths_at(records, hash_candidates(root, records));
}

PendingChange pending_change(const std::string& root, std::string_view range) {
  using State = PendingChange::State;
  std::optional<RangeEnds> ends = range_ends(range);
  if (!ends) return {State::Unknown, {}};
  std::optional<std::vector<ChangeRecord>> records = changed_files(root, *ends);
  if (!records) return {State::Unknown, {}};
  if (!ends->head && !add_untracked_files(root, *records)) return {State::Unknown, {}};
  if (records->empty()) return {State::Clean, {}};
  fill_working_tree_states(root, *records);
  // The hash depends on order, and untracked files were appended after git's own list.
  std::stable_sort(records->begin(), records->end(), [](const ChangeRecord& a, const ChangeRecord& b) {
    return std::tie(a.path, a.mode, a.state) < std::tie(b.path, b.mode, b.state);
  });

  const std::optional<std::string> top = git::repo_toplevel(root);
  // The base goes in as the id it names now: the text "HEAD" stays the same when a commit moves
  // it.
  const std::string base_commit =
      git_stdout(root, {"rev-parse", "--verify", "--quiet", ends->base}).value_or(std::string());
  uint64_t hash = util::kFnv1a64Offset;
  hash = hash_text(hash, effective_config::kEngineVersion);
  hash = hash_text(hash, top ? util::lossy_utf8(*top) : root);
  hash = hash_text(hash, base_commit);
  for (const ChangeRecord& record : *records) {
    hash = hash_text(hash, record.path);
    hash = hash_text(hash, record.mode);
    hash = hash_text(hash, record.state);
  }
  return {State::Pending, util::fnv1a_hex(hash)};
}

std::optional<std::string> worktree_fingerprint(const std::string& root, std::string_view range) {
  PendingChange pending = pending_change(root, range);
  if (pending.state != PendingChange::State::Pending) return std::nullopt;
  return std::move(pending.fingerprint);
}

}  // namespace tavolin::hook
