#include "source/source_text.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <unordered_map>

#include "git/batch_reader.hpp"
#include "git/blob_id.hpp"
#include "git/queries.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "git/watched_command.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "resource/limits.hpp"
#include "resource/run_budget.hpp"
#include "sanitize/secret_paths.hpp"
#include "source/source_reader.hpp"
#include "util/poison.hpp"
#include "util/utf8.hpp"

namespace tavolin::source {
namespace {

// Below this many paths a listing of the whole revision costs more than it
// saves, unless the request already holds it (or its table made from it).
constexpr size_t kWorkingTreeCopyMinimum = 64;
// The copies are read before the first path is handed over, so their total is
// bounded; the paths past it are left to git.
constexpr uint64_t kWorkingTreeCopyBytes = 256ull << 20;

std::optional<resource::LimitReason> reason_for(const git::GitError& error) {
  switch (error.kind()) {
    case git::GitError::Kind::MissingObject: return std::nullopt;
    case git::GitError::Kind::Timeout:
    case git::GitError::Kind::Cancelled: return resource::LimitReason::Deadline;
    case git::GitError::Kind::BlobTooLarge: return resource::LimitReason::FileTooLarge;
    default: return resource::LimitReason::ReadFailed;
  }
}

// The path below the reader's root, when it lies there and names no withheld file.
std::optional<std::string> relative_in_reader(const SourceReader& reader, const std::string& path) {
  std::optional<std::string> relative = git::relative_under(path, reader.root);
  if (!relative || !git::stays_inside(*relative) || !sanitize::is_readable_target(*relative)) return std::nullopt;
  return relative;
}

// The read's content, or nothing with the limit it charges (none for a missing object).
std::optional<std::string> take_content(Result<std::string, git::GitError> read, std::optional<resource::LimitReason>& failure) {
  if (read.ok()) return std::move(read).value();
  failure = reason_for(read.error());
  return std::nullopt;
}

void record_reader_failure(SourceReader& reader, std::optional<resource::LimitReason> failure) {
  if (!failure) return;
  if (resource::BudgetHandle budget = reader.budget_link.budget()) budget->record_limit(*failure);
}

std::optional<std::string> read_from_revision(SourceReader& reader, const std::string& path) {
  std::optional<std::string> relative = relative_in_reader(reader, path);
  if (!relative) return std::nullopt;
  std::optional<resource::LimitReason> failure;
  std::optional<std::string> content;
  {
    std::lock_guard lock(reader.mutex);
    if (reader.poisoned) {
      failure = resource::LimitReason::ReadFailed;
    } else {
      util::PoisonOnUnwind guard{reader.poisoned};
      content = take_content(git::read_blobs_batch(reader.command, reader.revision, *relative), failure);
    }
  }
  record_reader_failure(reader, failure);
  return content;
}

void record_read_failure() {
  if (resource::BudgetHandle budget = resource::current_budget()) budget->record_limit(resource::LimitReason::ReadFailed);
}

// A file too large for any stage is no failed read: the stages that judge
// files by their size record it.
bool is_silent_miss(const platform::ReadError& error) {
  using Kind = platform::ReadError::Kind;
  return error.kind == Kind::Missing || error.kind == Kind::Directory || error.kind == Kind::Withheld ||
         error.kind == Kind::TooLarge;
}

// No stage reads more of a file than the larger of the two file limits, so
// a larger file is judged by its size, never read.
uint64_t largest_readable_file() {
  const resource::ParseLimits& limits = resource::ParseLimits::get();
  return std::max(limits.max_file_bytes, limits.max_changed_file_bytes);
}

std::optional<std::string> read_from_disk(const std::string& root, const std::string& path) {
  std::optional<std::string> relative = git::relative_under(path, root);
  if (!relative || !git::stays_inside(*relative)) return std::nullopt;
  auto content = platform::read_file_beneath(root, *relative, largest_readable_file(), &sanitize::is_readable_target);
  if (!content.ok()) {
    if (const platform::SysError error{content.error().code}; error.shortage()) git::note_shortage(error);
    else if (!is_silent_miss(content.error())) record_read_failure();
    return std::nullopt;
  }
  if (!util::is_valid_utf8(content.value())) {
    record_read_failure();
    return std::nullopt;
  }
  return std::move(content).value();
}

using BlobTable = std::unordered_map<std::string, git::LsTreeEntry>;

// The reader revision's blobs by the path git lists them under; nothing when
// git cannot list them.
std::shared_ptr<const BlobTable> listed_blobs(const SourceReader& reader) {
  auto listed = git::revision_listing(&reader);
  if (!listed.ok() || !listed.value()) return nullptr;
  auto blobs = std::make_shared<BlobTable>();
  for (const git::LsTreeEntry& entry : *listed.value()) {
    if (std::optional<std::string> relative = git::relative_under(entry.path, reader.root))
      blobs->emplace(std::move(*relative), entry);
  }
  return blobs;
}

std::string revision_blobs_key(const SourceReader& reader) {
  return "revision blobs\n" + reader.root + '\0' + reader.revision;
}

// The table when the request has built it already, else nothing.
std::shared_ptr<const BlobTable> known_revision_blobs(const SourceReader& reader) {
  const resource::BudgetHandle budget = reader.budget_link.budget();
  if (!budget) return nullptr;
  return std::static_pointer_cast<const BlobTable>(budget->remembered_table(revision_blobs_key(reader)));
}

// listed_blobs, built once per request: every batch of reads in it asks for
// the same revision, and the table of a large tree costs more than the reads.
std::shared_ptr<const BlobTable> revision_blobs(const SourceReader& reader) {
  const resource::BudgetHandle budget = reader.budget_link.budget();
  if (!budget) return listed_blobs(reader);
  if (auto known = known_revision_blobs(reader)) return known;
  const std::string key = revision_blobs_key(reader);
  std::shared_ptr<const BlobTable> blobs = listed_blobs(reader);
  if (!blobs) return nullptr;
  return std::static_pointer_cast<const BlobTable>(budget->remember_table(key, blobs));
}

// The working tree's bytes of the path when they are exactly the listed
// blob's: same size, same id, and git would be asked for this very path.
std::optional<std::string> unchanged_copy(const SourceReader& reader,
                                          const BlobTable& blobs,
                                          const std::string& relative) {
  if (pathutil::to_forward_slashes(util::lossy_utf8(relative)) != relative) return std::nullopt;
  const auto blob = blobs.find(relative);
  if (blob == blobs.end() || blob->second.size > git::MAX_BATCH_BLOB_BYTES) return std::nullopt;
  auto content = platform::read_file_beneath(reader.root, relative, blob->second.size);
  if (!content.ok() || content.value().size() != blob->second.size) return std::nullopt;
  if (git::blob_object_id(content.value()) != blob->second.oid) return std::nullopt;
  return std::move(content).value();
}

bool stopped(const platform::Watch& watch) { return watch.cancelled() || watch.past_deadline(); }

// Inflating git's objects costs far more than reading an unchanged file and
// hashing it, so each path whose working-tree file is byte for byte the
// revision's blob is taken from disk; every other path (changed, missing,
// listed under another name, unreadable, or past the copies' byte bound) is
// left for git to answer. Once `stop` shows a stop no copy is read: none
// would be handed over, and git answers the rest with the stop.
std::vector<std::optional<std::string>> unchanged_copies(const SourceReader& reader,
                                                         const std::vector<std::optional<std::string>>& relatives,
                                                         size_t wanted, const platform::Watch& stop) {
  std::vector<std::optional<std::string>> copies(relatives.size());
  if (stopped(stop)) return copies;
  const bool listed = wanted >= kWorkingTreeCopyMinimum || git::known_revision_listing(reader);
  const std::shared_ptr<const BlobTable> table = listed ? revision_blobs(reader) : known_revision_blobs(reader);
  if (!table || table->empty()) return copies;
  const BlobTable& blobs = *table;
  std::vector<size_t> chosen;
  uint64_t total = 0;
  for (size_t i = 0; i < relatives.size(); ++i) {
    if (!relatives[i]) continue;
    const auto blob = blobs.find(*relatives[i]);
    if (blob == blobs.end()) continue;
    total += blob->second.size;
    if (total > kWorkingTreeCopyBytes) break;
    chosen.push_back(i);
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, chosen.size(), [&](size_t k) {
      if (!stopped(stop)) copies[chosen[k]] = unchanged_copy(reader, blobs, *relatives[chosen[k]]);
    });
  });
  return copies;
}

}  // namespace

std::optional<std::string> read_source_text(SourceReader* reader, const std::string& root,
                                            const std::string& path) {
  return reader != nullptr ? read_from_revision(*reader, path) : read_from_disk(root, path);
}

void read_source_texts(SourceReader& reader, std::span<const std::string> paths,
                       const SourceTextSink& take) {
  std::vector<std::optional<std::string>> relatives;
  for (const std::string& path : paths) relatives.push_back(relative_in_reader(reader, path));
  const size_t wanted = std::ranges::count_if(relatives, [](const auto& relative) { return relative.has_value(); });
  const git::ChildDeadline hard_stop = git::child_hard_stop(reader.command);
  std::vector<std::optional<std::string>> copies = unchanged_copies(reader, relatives, wanted, hard_stop.watch());
  std::vector<std::string> requested;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (relatives[i] && !copies[i]) requested.push_back(*relatives[i]);
  }
  std::lock_guard lock(reader.mutex);
  util::PoisonOnUnwind guard{reader.poisoned};
  std::optional<git::BatchPipeline> pipeline;
  if (!reader.poisoned) pipeline.emplace(reader.command, reader.revision, std::move(requested));
  const git::ChildDeadline deadline = git::child_deadline(reader.command);
  for (size_t i = 0; i < paths.size(); ++i) {
    std::optional<resource::LimitReason> failure;
    std::optional<std::string> content;
    if (relatives[i]) {
      if (!pipeline) failure = resource::LimitReason::ReadFailed;
      else if (!copies[i]) content = take_content(pipeline->next(), failure);
      // A copy is handed over only while git would still be asked.
      else if (stopped(deadline.watch())) failure = resource::LimitReason::Deadline;
      else content = std::move(copies[i]);
    }
    record_reader_failure(reader, failure);
    if (!take(paths[i], std::move(content))) return;
  }
}

}  // namespace tavolin::source
