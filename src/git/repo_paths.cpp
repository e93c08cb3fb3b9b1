/*
 * Compares and joins paths purely as text, without asking the file system, so symbolic links are
 * not resolved. One forward-only splitter feeds the three functions, which therefore agree on
 * repeated slashes and "." components. It hands on ".." like a name; only the depth count gives it
 * a meaning.
 */
#include "git/repo_paths.hpp"

#include <optional>

namespace tavolin::git {
namespace {

// The components of a path one at a time, without a list of them: "/"
// stands for the root component; "." survives only in the first place.
// Every request splits tens of thousands of paths.
class Components {
 public:
  explicit Components(std::string_view path) : path_(path), at_root_(path.starts_with('/')) {}

  std::optional<std::string_view> next() {
    if (at_root_) {
      at_root_ = false;
      first_ = false;
      return "/";
    }
    // Taking the last component leaves start_ at size + 1, which ends the loop before substr could
    // go out of range.
    while (start_ <= path_.size()) {
      size_t end = path_.find('/', start_);
      if (end == std::string_view::npos) end = path_.size();
      const std::string_view part = path_.substr(start_, end - start_);
      start_ = end + 1;
      if (part.empty() || (part == "." && !first_)) continue;
      first_ = false;
      return part;
    }
    return std::nullopt;
  }

 private:
  std::string_view path_;
  size_t start_ = 0;
  bool at_root_;
  bool first_ = true;
};

}  // namespace

bool stays_inside(std::string_view relative) {
  if (relative.starts_with('/')) return false;
  long depth = 0;
  Components parts(relative);
  while (std::optional<std::string_view> part = parts.next()) {
    if (*part == ".") continue;
    depth += *part == ".." ? -1 : 1;
    // Tested at each step because a later name would hide the escape: "../a" goes -1, then 0.
    if (depth < 0) return false;
  }
  return true;
}

std::optional<std::string> relative_under(std::string_view path, std::string_view root) {
  Components path_parts(path), root_parts(root);
  while (std::optional<std::string_view> root_part = root_parts.next()) {
    // Whole components are compared, so "/repo2" is not under "/repo"; equal paths give an empty
    // string, not nullopt.
    const std::optional<std::string_view> path_part = path_parts.next();
    if (!path_part || *path_part != *root_part) return std::nullopt;
  }
  std::string rest;
  while (std::optional<std::string_view> part = path_parts.next()) {
    if (!rest.empty()) rest += '/';
    rest += *part;
  }
  return rest;
}

std::string comparable_path(std::string_view path) {
  std::string out;
  Components parts(path);
  while (std::optional<std::string_view> part = parts.next()) {
    // The root component already is a slash, so "/a//b/" becomes "/a/b".
    if (!out.empty() && out.back() != '/') out += '/';
    out += *part;
  }
  return out;
}

}  // namespace tavolin::git
