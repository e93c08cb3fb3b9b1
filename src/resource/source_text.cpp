#include "resource/source_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "git/batch_reader.hpp"
#include "git/repo_paths.hpp"
#include "platform/process.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"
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

// Marks the reader poisoned when an exception leaves the read while it holds the lock.
struct PoisonOnUnwind {
  bool& poisoned;
  int exceptions = std::uncaught_exceptions();
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions) poisoned = true;
  }
};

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
      PoisonOnUnwind guard{reader.poisoned};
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

bool is_silent_miss(int error) { return error == ENOENT || error == ENOTDIR || error == EISDIR; }

void record_read_failure() {
  if (BudgetHandle budget = current_budget()) budget->record_limit(LimitReason::ReadFailed);
}

// Opened without blocking so that a FIFO at the path cannot stall the read.
std::optional<std::string> read_from_disk(const std::string& path) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd) {
    if (!is_silent_miss(errno)) record_read_failure();
    return std::nullopt;
  }
  if (fstat(fd.get(), &info) != 0) {
    record_read_failure();
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    record_read_failure();
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      record_read_failure();
      return std::nullopt;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  if (!util::is_valid_utf8(content)) {
    record_read_failure();
    return std::nullopt;
  }
  return content;
}

}  // namespace

std::optional<std::string> read_source_text(source::SourceReader* reader, const std::string& path) {
  return reader != nullptr ? read_from_revision(*reader, path) : read_from_disk(path);
}

}  // namespace tavolin::resource
