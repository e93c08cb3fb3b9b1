// Files and directories: reading a regular file whole (never blocking on a
// FIFO), listing a directory with each entry's kind, size and last-write
// time, creating directories with their parents, exclusive creation of a new
// file, renaming over an existing file and deleting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "util/result.hpp"

namespace tavolin::platform {

struct ReadError {
  // Missing: no such file or a path through a non-directory.
  enum class Kind : uint8_t { Missing, Directory, NotRegular, TooLarge, Io };
  Kind kind = Kind::Io;
  int code = 0;  // the system's error number, when there is one
};

// The whole content of the file at `path` (links followed). TooLarge, before
// any byte is read, when its metadata gives more than `max_bytes`.
Result<std::string, ReadError> read_regular_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);

enum class EntryKind : uint8_t { Regular, Directory, Symlink, Other };

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;  // of the entry itself: links are not followed
  uint64_t size = 0;
  WallTime modified;
};

// The entries in the directory's own order, without "." and ".."; an entry
// whose metadata cannot be read (deleted meanwhile) is left out. Nothing when
// the directory cannot be opened.
std::optional<std::vector<DirEntry>> list_directory(const std::string& path);

// Creates the directory and its missing parents, each of mode 0700; true
// when the directory exists afterwards.
bool create_directories(const std::string& path);

// Writes `bytes` to a new file of mode 0600 that did not exist before and is
// not reached through a link; a file it created and could not fill is removed.
bool write_new_file(const std::string& path, std::string_view bytes);

// rename(2): replaces an existing file at `to`.
bool rename_file(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);

}  // namespace tavolin::platform
