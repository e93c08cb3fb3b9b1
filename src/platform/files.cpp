#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/process.hpp"

namespace tavolin::platform {
namespace {

Err<ReadError> read_error(ReadError::Kind kind, int code) { return make_err(ReadError{kind, code}); }

ReadError::Kind kind_of_open_error(int code) {
  if (code == ENOENT || code == ENOTDIR) return ReadError::Kind::Missing;
  return code == EISDIR ? ReadError::Kind::Directory : ReadError::Kind::Io;
}

WallTime modified_time(const struct stat& info) {
  auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return WallTime(std::chrono::duration_cast<WallClock::duration>(since_epoch));
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  return S_ISLNK(mode) ? EntryKind::Symlink : EntryKind::Other;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Opened without blocking so that a FIFO at the path cannot stall the read.
Result<Fd, SysError> open_for_reading(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return make_err(SysError{errno});
  return fd;
}

}  // namespace

Result<std::string, ReadError> read_regular_file(const std::string& path, uint64_t max_bytes) {
  auto opened = open_for_reading(path);
  if (!opened.ok()) return read_error(kind_of_open_error(opened.error().code), opened.error().code);
  Fd fd = std::move(opened).value();
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return read_error(ReadError::Kind::Io, errno);
  if (S_ISDIR(info.st_mode)) return read_error(ReadError::Kind::Directory, EISDIR);
  if (!S_ISREG(info.st_mode)) return read_error(ReadError::Kind::NotRegular, EINVAL);
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return read_error(ReadError::Kind::TooLarge, EFBIG);
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(kind_of_open_error(errno), errno);
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<std::vector<DirEntry>> list_directory(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<DirEntry> entries;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({std::string(name), kind_of_mode(info.st_mode), static_cast<uint64_t>(info.st_size),
                       modified_time(info)});
  }
  return entries;
}

bool create_directories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool rename_file(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::optional<EntryKind> entry_kind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return kind_of_mode(info.st_mode);
}

std::optional<FileStatus> file_status(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStatus{S_ISREG(info.st_mode), S_ISDIR(info.st_mode), static_cast<uint64_t>(info.st_size)};
}

Result<std::string, SysError> read_file(const std::string& path) {
  auto content = read_regular_file(path);
  if (!content.ok()) return make_err(SysError{content.error().code});
  return std::move(content).value();
}

std::optional<std::string> read_prefix(const std::string& path, size_t limit) {
  auto fd = open_for_reading(path);
  if (!fd.ok()) return std::nullopt;
  std::string bytes(limit, '\0');
  ssize_t n;
  do {
    n = ::read(fd->get(), bytes.data(), limit);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

}  // namespace tavolin::platform
