#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavolin::platform {
namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

std::optional<EntryKind> kind_of_dirent(const dirent& entry, int dir_fd) {
  switch (entry.d_type) {
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::File;
    case DT_LNK: return EntryKind::Symlink;
    case DT_UNKNOWN: break;
    default: return EntryKind::Other;
  }
  struct stat info {};
  if (fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return kind_of_mode(info.st_mode);
}

// Opened without blocking so that a FIFO at the path cannot stall the read.
Result<Fd, SysError> open_for_reading(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return make_err(SysError{errno});
  return fd;
}

}  // namespace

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

std::optional<std::vector<DirEntry>> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (std::optional<EntryKind> kind = kind_of_dirent(*entry, dirfd(dir))) entries.push_back({name, *kind});
  }
  ::closedir(dir);
  return entries;
}

Result<std::string, SysError> read_file(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd.ok()) return make_err(fd.error());
  struct stat info {};
  if (fstat(fd->get(), &info) != 0) return make_err(SysError{errno});
  if (!S_ISREG(info.st_mode)) return make_err(SysError{S_ISDIR(info.st_mode) ? EISDIR : EINVAL});
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_err(SysError{errno});
    }
    content.append(buffer, static_cast<size_t>(n));
  }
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
