/*
 * Gives the text of a source file, either from a git revision through a reader or from disk
 * beneath a root, and nothing where there is no text to give. Both routes first reduce the path to
 * a form under their root and refuse one that leaves it. A plain miss stays silent, while other
 * read failures are also charged to a run budget: the one the reader links to for revision reads,
 * the current one for disk reads. Reads through a reader hold its mutex and run no git command
 * once it is marked poisoned.
 */
#include "resource/source_text.hpp"

#include "git/batch_reader.hpp"
#include "git/repo_paths.hpp"
#include "platform/files.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"
#include "util/poison.hpp"
#include "util/utf8.hpp"

namespace tavolin::resource {
namespace {

std::optional<LimitReason> reason_for(const git::GitError& error) {
  switch (error.kind()) {
    case git::GitError::Kind::MissingObject: return std::nullopt;
    case git::GitError::Kind::Timeout:
    case git::GitError::Kind::Cancelled: return LimitReason::Deadline;
    case git::GitError::Kind::BlobTooLarge: return LimitReason::FileTooLarge;
    default: return LimitReason::ReadFailed;
  }
}

std::optional<std::string> relative_in_reader(const source::SourceReader& reader, const std::string& path) {
  std::optional<std::string> relative = git::relative_under(path, reader.root);
  if (!relative || !git::stays_inside(*relative)) return std::nullopt;
  return relative;
}

// The read's content, or nothing with the limit it charges (none for a missing object).
std::optional<std::string> take_content(Result<std::string, git::GitError> read, std::optional<LimitReason>& failure) {
  if (read.ok()) return std::move(read).value();
  failure = reason_for(read.error());
  return std::nullopt;
}

void record_reader_failure(source::SourceReader& reader, std::optional<LimitReason> failure) {
  if (!failure) return;
  if (BudgetHandle budget = reader.budget_link.budget()) budget->record_limit(*failure);
}

// A path outside the reader's root returns before the lock is taken and charges nothing.
std::optional<std::string> read_from_revision(source::SourceReader& reader, const std::string& path) {
  std::optional<std::string> relative = relative_in_reader(reader, path);
  if (!relative) return std::nullopt;
  std::optional<LimitReason> failure;
  std::optional<std::string> content;
  {
    std::lock_guard lock(reader.mutex);
    if (reader.poisoned) {
      failure = LimitReason::ReadFailed;
    } else {
      // Declared after the lock and so destroyed before it, which keeps the mutex held while the
      // guard acts on the flag.
      util::PoisonOnUnwind guard{reader.poisoned};
      content = take_content(git::read_blobs_batch(reader.command, reader.revision, *relative), failure);
    }
  }
  record_reader_failure(reader, failure);
  return content;
}

void record_read_failure() {
  if (BudgetHandle budget = current_budget()) budget->record_limit(LimitReason::ReadFailed);
}

// Asking for a file that is not there, or for a directory, is an ordinary answer and charges no
// limit.
bool is_silent_miss(const platform::ReadError& error) {
  return error.kind == platform::ReadError::Kind::Missing || error.kind == platform::ReadError::Kind::Directory;
}

std::optional<std::string> read_from_disk(const std::string& root, const std::string& path) {
  std::optional<std::string> relative = git::relative_under(path, root);
  if (!relative || !git::stays_inside(*relative)) return std::nullopt;
  auto content = platform::read_file_beneath(root, *relative);
  if (!content.ok()) {
    if (!is_silent_miss(content.error())) record_read_failure();
    return std::nullopt;
  }
  if (!util::is_valid_utf8(content.value())) {
    record_read_failure();
    return std::nullopt;
  }
  return std::move(content).value();
}

}  // namespace

std::optional<std::string> read_source_text(source::SourceReader* reader, const std::string& root,
                                            const std::string& path) {
  return reader != nullptr ? read_from_revision(*reader, path) : read_from_disk(root, path);
}

// The requested list holds just the paths that resolve, so next() must be called once for each of
// those and not for the others. With paths A, an outside one and B, git is asked for A and B; the
// second turn skips next() and the third still gets B. The sink sees the paths in their given
// order.
void read_source_texts(source::SourceReader& reader, const std::vector<std::string>& paths,
                       const SourceTextSink& take) {
  std::vector<std::optional<std::string>> relatives;
  std::vector<std::string> requested;
  for (const std::string& path : paths) {
    relatives.push_back(relative_in_reader(reader, path));
    if (relatives.back()) requested.push_back(*relatives.back());
  }
  std::lock_guard lock(reader.mutex);
  util::PoisonOnUnwind guard{reader.poisoned};
  std::optional<git::BatchPipeline> pipeline;
  if (!reader.poisoned) pipeline.emplace(reader.command, reader.revision, std::move(requested));
  for (size_t i = 0; i < paths.size(); ++i) {
    std::optional<LimitReason> failure;
    std::optional<std::string> content;
    if (relatives[i]) {
      if (pipeline) content = take_content(pipeline->next(), failure);
      else failure = LimitReason::ReadFailed;
    }
    record_reader_failure(reader, failure);
    // The sink runs with the reader's mutex still held; returning false ends the loop with the
    // remaining paths undelivered.
    if (!take(paths[i], std::move(content))) return;
  }
}

}  // namespace tavolin::resource
