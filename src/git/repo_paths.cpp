#include "git/repo_paths.hpp"

#include <vector>

namespace tavolin::git {
namespace {

// "/" stands for the root component; "." survives only in the first place.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool stays_inside(std::string_view relative) {
  if (relative.starts_with('/')) return false;
  long depth = 0;
  for (std::string_view part : components(relative)) {
    if (part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

std::optional<std::string> relative_under(std::string_view path, std::string_view root) {
  std::vector<std::string_view> path_parts = components(path), root_parts = components(root);
  if (root_parts.size() > path_parts.size()) return std::nullopt;
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return std::nullopt;
  }
  std::string rest;
  for (size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += path_parts[i];
  }
  return rest;
}

std::string component_key(std::string_view path) {
  std::vector<std::string_view> parts = components(path);
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && parts[i - 1] != "/") key += '/';
    key += parts[i];
  }
  return key;
}

}  // namespace tavolin::git
