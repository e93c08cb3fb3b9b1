// Files and directories: an entry's kind without following links, a file's
// status following them, reads of a whole file or of its first bytes that
// never block on a FIFO, reads confined below a directory that no link can
// lead out of, directory listings with each entry's kind, size and
// last-write time, creating directories with their parents, renaming over an
// existing file and deleting, and reads relative to a directory held open.
// (Exclusive creation lives with the private temporary directories.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace tavolin::platform {

struct ReadError {
  // Missing: no such file or a path through a non-directory. Withheld: the
  // caller's check refused the file the path leads to.
  enum class Kind : uint8_t { Missing, Directory, NotRegular, TooLarge, Io, Withheld };
  Kind kind = Kind::Io;
  int code = 0;  // the system's error number (EISDIR, EINVAL, EFBIG for the kinds without one)
};

// The whole content of the file at `path` (links followed). TooLarge, before
// any byte is read, when its metadata gives more than `max_bytes`.
Result<std::string, ReadError> read_regular_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);

// What is asked of a file that is counted rather than kept: whether its
// first `sniff_bytes` hold a NUL, its size, and (read in chunks of 65,536
// bytes, never held whole) its newline count and whether it ends in one. A
// file whose metadata gives more than `max_bytes` is judged by its size:
// only its first `sniff_bytes` are read, and it has no count.
struct TextScan {
  bool binary = false;
  uint64_t bytes = 0;
  std::optional<uint64_t> newlines;
  bool ends_with_newline = false;
};
Result<TextScan, ReadError> scan_text_file(const std::string& path, size_t sniff_bytes, uint64_t max_bytes);

// How a confined read resolves its path: the kernel's own confinement
// (openat2 with RESOLVE_BENEATH, where a link may lead anywhere below the
// root), falling back to Walk where the kernel lacks it; or Walk, one
// component at a time with O_NOFOLLOW, where no link is followed at all.
enum class Confinement : uint8_t { Kernel, Walk };

// read_regular_file of `relative` ("/"-separated) below the directory `root`,
// opened so that no link, ".." or swap made meanwhile leads out of `root`;
// the kind and size checks are made on the opened descriptor, so they judge
// the very file that is read. A path that would leave `root` is Io (EXDEV or
// ELOOP).
Result<std::string, ReadError> read_file_beneath(const std::string& root, std::string_view relative,
                                                 uint64_t max_bytes = UINT64_MAX,
                                                 Confinement confinement = Confinement::Kernel);

// Judges the file a confined read opened by its path below the root as the
// kernel resolved it ("/"-separated, every link followed); false refuses it.
using OpenedPathCheck = bool (*)(std::string_view resolved_relative);

// read_file_beneath, and Withheld before any byte is read when `accept`
// refuses the opened file (or its resolved path cannot be told).
Result<std::string, ReadError> read_file_beneath(const std::string& root, std::string_view relative,
                                                 uint64_t max_bytes, OpenedPathCheck accept);

enum class EntryKind : uint8_t { Directory, File, Symlink, Other };

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;  // of the entry itself: links are not followed
  uint64_t size = 0;
  WallTime modified;
};

// The entries in the directory's own order, without "." and ".."; an entry
// whose metadata cannot be read (deleted meanwhile) is left out. Nothing when
// the directory cannot be opened; `failure`, when given, then takes the reason.
std::optional<std::vector<DirEntry>> list_directory(const std::string& path, SysError* failure = nullptr);

struct FileStatus {
  bool regular = false;
  bool directory = false;
  uint64_t size = 0;
};

// lstat(2): the entry itself, a link not followed; nothing when it cannot be read.
std::optional<EntryKind> entry_kind(const std::string& path);

// stat(2): links followed; nothing when the path cannot be resolved or read.
std::optional<FileStatus> file_status(const std::string& path);

// One read of at most `limit` bytes from the start of the regular file at
// `relative` below `root`, opened as read_file_beneath opens it; nothing when
// it cannot be opened or read (`failure`, when given, then takes the reason).
std::optional<std::string> read_prefix(const std::string& root, std::string_view relative, size_t limit,
                                       SysError* failure = nullptr);

// Creates the directory and its missing parents, each of mode 0700; true
// when the directory exists afterwards.
bool create_directories(const std::string& path);

// A real directory (not a link) owned by the effective user, with no group
// or other write permission: what anyone else could write to is not ours.
bool is_private_directory(const std::string& path);

// Creates the directory (mode 0700, not its parents) when it is missing;
// true when it is then a private directory.
bool make_private_directory(const std::string& path);

// read_regular_file without following a final link: a link at the path is
// NotRegular with ELOOP, never read through.
Result<std::string, ReadError> read_own_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);

// A directory held open, so that the files below it are opened relative to
// it without resolving its own path again for each (a warm request reads
// tens of thousands of small files below one directory).
class HeldDirectory {
 public:
  // Not usable when the path cannot be opened as a directory; a link at the
  // path is not followed.
  explicit HeldDirectory(const std::string& path);
  bool usable() const { return static_cast<bool>(fd_); }
  // read_own_file of `relative` ("/"-separated) below the directory: a link
  // at its last component is NotRegular with ELOOP; Io (EBADF) when the
  // directory is not usable.
  Result<std::string, ReadError> read_own_file(const std::string& relative, uint64_t max_bytes = UINT64_MAX) const;

 private:
  Fd fd_;
};

// rename(2): replaces an existing file at `to`.
bool rename_file(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);

}  // namespace tavolin::platform
