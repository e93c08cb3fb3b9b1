/*
 * Makes and deletes private directories and files. A PrivateTempDir owns its tree through one path
 * string, and an empty string means it owns nothing: moving clears the source, and the removal
 * skips an empty path.
 */
#include "platform/temp_dir.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tavolin::platform {
namespace {

std::string joined(std::string dir, std::string_view name) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

// Returns 0 even when the removal fails, since any other value would end the walk and leave the
// remaining entries behind.
int remove_entry(const char* path, const struct stat*, int, FTW*) {
  ::remove(path);
  return 0;
}

}  // namespace

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/tmp";
}

// FTW_DEPTH visits a directory after its content, because only an empty directory can be removed.
void remove_tree(const std::string& path) {
  if (path.empty()) return;
  ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

Result<PrivateTempDir, SysError> PrivateTempDir::create(std::string_view prefix) {
  std::string pattern = joined(temp_directory(), std::string(prefix) + "XXXXXX");
  // mkdtemp replaces the X's in place, so the pattern then holds the final path.
  if (::mkdtemp(pattern.data()) == nullptr) return make_err(SysError{errno});
  return PrivateTempDir(std::move(pattern));
}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
  if (this != &other) {
    remove_tree(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

PrivateTempDir::~PrivateTempDir() { remove_tree(path_); }

std::string PrivateTempDir::child(std::string_view name) const { return joined(path_, name); }

std::optional<SysError> create_exclusive_file(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return SysError{errno};
  if (auto failed = write_all(fd.get(), bytes)) {
    fd.close();
    ::unlink(path.c_str());
    return failed;
  }
  return std::nullopt;
}

}  // namespace tavolin::platform
