// File-system queries: an entry's kind without following links, a file's
// status following them, directory listings with each entry's kind, and reads
// of a whole file or of its first bytes that never block on a FIFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace tavolin::platform {

enum class EntryKind : uint8_t { Directory, File, Symlink, Other };

struct DirEntry {
  std::string name;
  EntryKind kind;
};

struct FileStatus {
  bool regular = false;
  bool directory = false;
  uint64_t size = 0;
};

// lstat(2): the entry itself, a link not followed; nothing when it cannot be read.
std::optional<EntryKind> entry_kind(const std::string& path);

// stat(2): links followed; nothing when the path cannot be resolved or read.
std::optional<FileStatus> file_status(const std::string& path);

// The entries of a directory ("." and ".." left out), in the order the
// system gives them; nothing when the directory cannot be opened.
std::optional<std::vector<DirEntry>> list_directory(const std::string& path);

// The whole content of a regular file.
Result<std::string, SysError> read_file(const std::string& path);

// One read of at most `limit` bytes from the start of a file; nothing when it
// cannot be opened or read.
std::optional<std::string> read_prefix(const std::string& path, size_t limit);

}  // namespace tavolin::platform
