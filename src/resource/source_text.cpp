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

std::optional<std::string> read_from_revision(source::SourceReader& reader, const std::string& path) {
  std::optional<std::string> relative = git::relative_under(path, reader.root);
  if (!relative || !git::stays_inside(*relative)) return std::nullopt;
  std::optional<LimitReason> failure;
  std::optional<std::string> content;
  {
    std::lock_guard lock(reader.mutex);
    if (reader.poisoned) {
      failure = LimitReason::ReadFailed;
    } else {
      util::PoisonOnUnwind guard{reader.poisoned};
      auto read = git::read_blobs_batch(reader.command, reader.revision, *relative);
      if (read.ok()) content = std::move(read).value();
      else failure = reason_for(read.error());
    }
  }
  if (failure) {
    if (BudgetHandle budget = reader.budget_link.budget()) budget->record_limit(*failure);
  }
  return content;
}

void record_read_failure() {
  if (BudgetHandle budget = current_budget()) budget->record_limit(LimitReason::ReadFailed);
}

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

}  // namespace tavolin::resource
