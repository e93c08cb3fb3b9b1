/*
 * Turns Linux file calls into results that carry the system's error number. The whole-file reads
 * first open a descriptor, by plain path, below a root or without following a final link, and then
 * share read_opened, which checks kind and size on that descriptor. Opens below a root try openat2
 * and fall back to a walk with openat; a process-wide flag remembers that the kernel turned the
 * first way down. Scans, prefix reads and listings run their own checks on what they opened.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/canonical_path.hpp"
#include "platform/process.hpp"

namespace tavolin::platform {
namespace {

Err<ReadError> read_error(ReadError::Kind kind, int code) { return make_err(ReadError{kind, code}); }

// Also used for errors of read itself. A code without a case here, such as EACCES or EXDEV,
// becomes Io, and callers keep the number beside the kind.
ReadError::Kind kind_of_open_error(int code) {
  if (code == ENOENT || code == ENOTDIR) return ReadError::Kind::Missing;
  return code == EISDIR ? ReadError::Kind::Directory : ReadError::Kind::Io;
}

// Both parts add up in nanoseconds; the cast brings the sum to the wall clock's own tick and drops
// what is finer.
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

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Cleared once the kernel turns openat2 down, so later reads walk at once.
std::atomic<bool> kernel_confinement{true};

// Nothing when the kernel has no openat2 (or a filter forbids it).
std::optional<Result<Fd, SysError>> open_by_kernel(int root_fd, const std::string& relative) {
  // The braces zero every field: openat2 refuses a nonzero mode when nothing is being created.
  open_how how{};
  how.flags = kReadFlags;
  // With RESOLVE_BENEATH a step that would leave root_fd fails with EXDEV, absolute paths and
  // absolute links included. RESOLVE_NO_MAGICLINKS refuses links like those in /proc/self/fd,
  // which jump to an object without walking a path.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  // EAGAIN means that a rename or mount elsewhere kept the kernel from proving that a ".." stayed
  // below the root, so the same call is simply made again.
  do {
    fd = syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0) return Result<Fd, SysError>(Fd(static_cast<int>(fd)));
  // These two codes alone yield nullopt and lead to the walk. Others, such as ENOENT or EXDEV, are
  // answers about this path and go back to the caller.
  if (errno == ENOSYS || errno == EPERM) {
    // Relaxed order is enough: the flag guards no other data, and a thread that still reads true
    // merely repeats the refused call.
    kernel_confinement.store(false, std::memory_order_relaxed);
    return std::nullopt;
  }
  return Result<Fd, SysError>(make_err(SysError{errno}));
}

// Directories opened one by one, none of them (nor the file) through a link.
Result<Fd, SysError> open_by_walk(int root_fd, std::string_view relative) {
  std::vector<std::string> parts;
  // Empty parts and "." are dropped, so "a//./b/" gives a and b, and a leading slash still means a
  // path below the root. The condition allows start to equal the size, which makes an empty string
  // one empty part.
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    // Refused by its text, even in "a/../b", which would stay below the root; the code is the one
    // openat2 gives for leaving it.
    if (part == "..") return make_err(SysError{EXDEV});
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  // An empty path or "." names the root itself, which the readers then report as a directory.
  if (parts.empty()) return make_err(SysError{EISDIR});
  Fd dir;
  int at = root_fd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_NOFOLLOW makes a link stand for itself, and a link is no directory, so O_DIRECTORY fails
    // the open.
    Fd next(::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return make_err(SysError{errno});
    // dir owns the latest directory while at is a bare number borrowed from it, so dir has to stay
    // open until the next openat is done. root_fd remains the caller's.
    dir = std::move(next);
    at = dir.get();
  }
  Fd file(::openat(at, parts.back().c_str(), kReadFlags | O_NOFOLLOW));
  if (!file) return make_err(SysError{errno});
  return file;
}

// The root's own path is resolved in the ordinary way, links followed; confinement begins below
// it. A root that cannot be opened gives the same kind of error as a missing file.
Result<Fd, SysError> open_beneath(const std::string& root, std::string_view relative, Confinement confinement) {
  Fd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return make_err(SysError{errno});
  if (confinement == Confinement::Kernel && kernel_confinement.load(std::memory_order_relaxed)) {
    // A filled optional ends the matter even when it holds an error, so a path the kernel refused
    // is not tried again by walking.
    if (auto opened = open_by_kernel(root_fd.get(), std::string(relative))) return std::move(*opened);
  }
  return open_by_walk(root_fd.get(), relative);
}

// The checks and the read on one descriptor, so both judge the same file.
// The read asks for one byte more than the metadata gives: a file that
// yields exactly its size has ended, so most files take a single read.
Result<std::string, ReadError> read_opened(const Fd& fd, uint64_t max_bytes) {
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return read_error(ReadError::Kind::Io, errno);
  if (S_ISDIR(info.st_mode)) return read_error(ReadError::Kind::Directory, EISDIR);
  if (!S_ISREG(info.st_mode)) return read_error(ReadError::Kind::NotRegular, EINVAL);
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return read_error(ReadError::Kind::TooLarge, EFBIG);
  const auto expected = static_cast<size_t>(info.st_size);
  // With a size of 10 the buffer takes 11 bytes: a read of 10 ends the loop by have == expected,
  // while 11 shows that the file has grown and reading goes on until read returns 0. Files under
  // /proc give size 0 yet have content; they start with one byte and grow the buffer by 65,536 at
  // a time.
  std::string content(expected + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == content.size()) content.resize(content.size() + 65536);
    ssize_t n = ::read(fd.get(), content.data() + have, content.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(kind_of_open_error(errno), errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    // A file that grows while it is read is judged by what was read.
    if (have > max_bytes) return read_error(ReadError::Kind::TooLarge, EFBIG);
    if (have == expected) break;
  }
  content.resize(have);
  return content;
}

std::optional<std::string> real_path(const std::string& path) {
  auto resolved = canonicalize_without_verbatim_prefix(path);
  if (!resolved.ok()) return std::nullopt;
  return std::move(resolved).value();
}

// The opened file's path as the kernel resolved it; the path's own
// resolution where the process file system is not mounted.
std::optional<std::string> opened_path(const Fd& fd, const std::string& fallback) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink adds no terminator and does not say when it cut the path, so a result that fills the
  // whole buffer counts as possibly cut and the fallback is used.
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  return real_path(fallback);
}

// The opened file's path below the canonical root; nothing when it cannot be told or lies elsewhere.
std::optional<std::string> resolved_below(const std::string& root, std::string_view relative, const Fd& fd) {
  std::optional<std::string> canonical_root = real_path(root);
  if (!canonical_root) return std::nullopt;
  std::optional<std::string> opened = opened_path(fd, root + "/" + std::string(relative));
  if (!opened) return std::nullopt;
  // The closing slash keeps siblings out: for the root /srv/a, the path /srv/ab/x does not match,
  // and /srv/a/b/x gives b/x. The root "/" already ends in one and gets no second.
  std::string prefix = *canonical_root;
  if (!prefix.ends_with('/')) prefix += '/';
  if (!opened->starts_with(prefix)) return std::nullopt;
  return opened->substr(prefix.size());
}

}  // namespace

Result<std::string, ReadError> read_regular_file(const std::string& path, uint64_t max_bytes) {
  auto opened = open_for_reading(path);
  if (!opened.ok()) return read_error(kind_of_open_error(opened.error().code), opened.error().code);
  return read_opened(opened.value(), max_bytes);
}

Result<TextScan, ReadError> scan_text_file(const std::string& path, size_t sniff_bytes, uint64_t max_bytes) {
  auto opened = open_for_reading(path);
  if (!opened.ok()) return read_error(kind_of_open_error(opened.error().code), opened.error().code);
  const int fd = opened->get();
  struct stat info {};
  if (fstat(fd, &info) != 0) return read_error(ReadError::Kind::Io, errno);
  if (S_ISDIR(info.st_mode)) return read_error(ReadError::Kind::Directory, EISDIR);
  if (!S_ISREG(info.st_mode)) return read_error(ReadError::Kind::NotRegular, EINVAL);
  // Decided once from the metadata; a file that grows past max_bytes during the scan is still
  // counted to its end.
  const bool judged_by_size = static_cast<uint64_t>(info.st_size) > max_bytes;
  TextScan scan;
  uint64_t newlines = 0;
  // An empty file leaves this as it is and so reports ends_with_newline with 0 newlines: it has no
  // unfinished last line.
  char last = '\n';
  std::vector<char> buffer(65536);
  for (bool first = true;; first = false) {
    // A file judged by its size needs no more than the sniff, which is also held to the buffer's
    // 65,536 bytes.
    const size_t want = judged_by_size ? std::min(sniff_bytes, buffer.size()) : buffer.size();
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(kind_of_open_error(errno), errno);
    }
    const std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    if (first) scan.binary = chunk.substr(0, sniff_bytes).find('\0') != std::string_view::npos;
    // Leaving at n == 0 comes before chunk.back(), which must not be called on an empty chunk.
    if (judged_by_size || n == 0 || scan.binary) break;
    scan.bytes += chunk.size();
    newlines += static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    last = chunk.back();
  }
  if (judged_by_size) {
    scan.bytes = static_cast<uint64_t>(info.st_size);
    return scan;
  }
  scan.newlines = newlines;
  scan.ends_with_newline = last == '\n';
  return scan;
}

Result<std::string, ReadError> read_file_beneath(const std::string& root, std::string_view relative,
                                                 uint64_t max_bytes, Confinement confinement) {
  auto opened = open_beneath(root, relative, confinement);
  if (!opened.ok()) return read_error(kind_of_open_error(opened.error().code), opened.error().code);
  return read_opened(opened.value(), max_bytes);
}

Result<std::string, ReadError> read_file_beneath(const std::string& root, std::string_view relative,
                                                 uint64_t max_bytes, OpenedPathCheck accept) {
  auto opened = open_beneath(root, relative, Confinement::Kernel);
  if (!opened.ok()) return read_error(kind_of_open_error(opened.error().code), opened.error().code);
  // The opened file is judged, not the name asked for: when a.txt is a link to b/c.txt below the
  // root, accept sees b/c.txt. A path that cannot be told counts as refused.
  std::optional<std::string> resolved = resolved_below(root, relative, opened.value());
  if (!resolved || !accept(*resolved)) return read_error(ReadError::Kind::Withheld, EACCES);
  return read_opened(opened.value(), max_bytes);
}

std::optional<std::vector<DirEntry>> list_directory(const std::string& path, SysError* failure) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) {
    if (failure != nullptr) *failure = SysError{errno};
    return std::nullopt;
  }
  std::vector<DirEntry> entries;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Asked relative to the open directory, so renaming that directory meanwhile does no harm.
    // Without following links, a dangling link is still listed, as a Symlink.
    if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({std::string(name), kind_of_mode(info.st_mode), static_cast<uint64_t>(info.st_size),
                       modified_time(info)});
  }
  return entries;
}

bool create_directories(const std::string& path) {
  // Searching from index 1 skips a leading slash: /a/b/c makes /a and /a/b here and /a/b/c after
  // the loop. The results of mkdir are ignored because a parent that exists already fails with
  // EEXIST; the final stat decides.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_private_directory(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The mask is 0022, so mode 0755 passes and 0775 does not; being readable by others is no
  // obstacle.
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool make_private_directory(const std::string& path) {
  ::mkdir(path.c_str(), 0700);
  // The result of mkdir is not looked at, because a directory that was there before has to pass
  // the same test as a new one.
  return is_private_directory(path);
}

namespace {

// A file opened without following a final link: a link there is NotRegular.
Result<std::string, ReadError> read_unfollowed(const Fd& fd, uint64_t max_bytes) {
  // errno must still be the one left by the open that made fd, so nothing that may change it can
  // go between that open and this test.
  if (!fd) {
    // With O_NOFOLLOW a final link fails as ELOOP, which kind_of_open_error would class as Io.
    if (errno == ELOOP) return read_error(ReadError::Kind::NotRegular, ELOOP);
    return read_error(kind_of_open_error(errno), errno);
  }
  return read_opened(fd, max_bytes);
}

}  // namespace

Result<std::string, ReadError> read_own_file(const std::string& path, uint64_t max_bytes) {
  // The temporary descriptor lives until the full expression ends, so it stays open for the whole
  // read.
  return read_unfollowed(Fd(::open(path.c_str(), kReadFlags | O_NOFOLLOW)), max_bytes);
}

// A failed open is not reported here: fd_ stays empty, and callers learn of it from usable() or
// from EBADF in read_own_file. O_PATH suffices because the descriptor only serves as the starting
// point for openat.
HeldDirectory::HeldDirectory(const std::string& path)
    : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

Result<std::string, ReadError> HeldDirectory::read_own_file(const std::string& relative, uint64_t max_bytes) const {
  if (!fd_) return read_error(ReadError::Kind::Io, EBADF);
  // O_NOFOLLOW concerns the last part alone; links in earlier parts of relative are followed,
  // unlike in open_by_walk.
  return read_unfollowed(Fd(::openat(fd_.get(), relative.c_str(), kReadFlags | O_NOFOLLOW)), max_bytes);
}

// The replacement is atomic, so a reader opening `to` gets the old file or the new one. Both paths
// have to be on one file system.
bool rename_file(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

// unlink takes away a link itself, not its target, and fails on a directory.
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

std::optional<std::string> read_prefix(const std::string& root, std::string_view relative, size_t limit,
                                       SysError* failure) {
  auto fd = open_beneath(root, relative, Confinement::Kernel);
  if (!fd.ok()) {
    if (failure != nullptr) *failure = fd.error();
    return std::nullopt;
  }
  struct stat info {};
  if (fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The full limit is allocated before the read and then cut to what arrived: a limit of 512 on a
  // 30-byte file ends as 30 bytes.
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
