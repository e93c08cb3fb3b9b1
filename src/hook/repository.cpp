/*
 * Answers where a hook event takes place by choosing a start directory from the input or the
 * process, stepping from a file to its directory, and letting git name the top level.
 */
#include "hook/repository.hpp"

#include <unistd.h>

#include "git/range.hpp"
#include "git/runner.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"

namespace tavolin::hook {
namespace {

std::optional<std::string> current_directory() {
  std::string buffer(4096, '\0');
  // A path that does not fit the buffer makes getcwd fail, which counts as no directory.
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  // Cuts off the zero padding, which would otherwise stay part of the string.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

std::optional<std::string> parent_directory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  // "/a" gives "/" rather than an empty string; "/a/b" gives "/a".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> git_stdout(const std::string& dir, const std::vector<std::string>& args) {
  auto output = git::run(dir, args);
  if (!output.ok()) return std::nullopt;
  std::string_view trimmed = util::trim_white(output.value());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> input_cwd(const nlohmann::ordered_json& input) {
  if (input.is_object()) {
    auto cwd = input.find("cwd");
    if (cwd != input.end() && cwd->is_string()) return cwd->get<std::string>();
  }
  return current_directory();
}

std::optional<std::string> repository_root(const nlohmann::ordered_json& input, const std::optional<std::string>& path) {
  std::optional<std::string> base = input_cwd(input);
  if (!base) return std::nullopt;
  std::string dir = path ? pathutil::to_backslashes(*base, *path) : *base;
  // A path without a status, such as a missing file, is passed to git unchanged.
  if (std::optional<platform::FileStatus> status = platform::file_status(dir); status && status->regular) {
    std::optional<std::string> parent = parent_directory(dir);
    if (!parent) return std::nullopt;
    dir = std::move(*parent);
  }
  return git::repo_toplevel(dir);
}

}  // namespace tavolin::hook
