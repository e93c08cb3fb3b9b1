// Private temporary storage: a directory of mode 0700 made with mkdtemp in
// the system's temporary directory and removed with all its content when its
// owner goes, and files created inside it exclusively, never through a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace tavolin::platform {

// TMPDIR when it is set and absolute, else "/tmp".
std::string temp_directory();

// Removes a directory tree without following links; errors are ignored.
void remove_tree(const std::string& path);

class PrivateTempDir {
 public:
  // "<temp directory>/<prefix>XXXXXX", the X's replaced by mkdtemp.
  static Result<PrivateTempDir, SysError> create(std::string_view prefix);

  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir();

  const std::string& path() const { return path_; }
  // The directory joined with a name.
  std::string child(std::string_view name) const;

 private:
  explicit PrivateTempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Creates `path` with O_CREAT|O_EXCL|O_NOFOLLOW (mode 0600) and writes all
// bytes; a file whose write failed is deleted again. EEXIST when the name is taken.
std::optional<SysError> create_exclusive_file(const std::string& path, std::string_view bytes);

}  // namespace tavolin::platform
