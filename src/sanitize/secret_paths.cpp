#include "sanitize/secret_paths.hpp"

#include <algorithm>
#include <array>

#include "git/ignore.hpp"

namespace tavolin::sanitize {
namespace {

constexpr std::array<std::string_view, 11> kSecretNames = {
    "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "id_ecdsa_sk", "id_ed25519_sk",
    ".netrc", "_netrc", ".npmrc", ".pypirc", "credentials"};

constexpr std::array<std::string_view, 9> kSecretExtensions = {"pem", "key", "p12", "pfx", "jks",
                                                               "keystore", "ppk", "asc", "p8"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_git_dir_path(std::string_view rel) {
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    std::string_view segment = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == ".git") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

std::string join_path(std::string_view root, std::string_view rel) {
  std::string out(root);
  if (!rel.empty()) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += rel;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      std::string_view part = path.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  return parts;
}

bool is_secret_path(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty() || parts.back() == "..") return false;
  std::string_view name = parts.back();
  if (contains(kSecretNames, name)) return true;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return contains(kSecretExtensions, name.substr(dot + 1));
}

bool is_secret_rel_path(std::string_view root, std::string_view path,
                        const std::unordered_set<std::string>& withheld) {
  if (is_secret_path(path)) return true;
  auto root_parts = path_components(root);
  auto path_parts = path_components(path);
  bool root_absolute = !root.empty() && root.front() == '/';
  bool path_absolute = !path.empty() && path.front() == '/';
  if (root_absolute != path_absolute || path_parts.size() < root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), path_parts.begin()))
    return false;
  std::string rel;
  for (size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += path_parts[i];
  }
  return withheld.count(rel) > 0;
}

std::vector<std::string> withheld_paths(std::string_view root, const std::vector<std::string>& rel_paths,
                                        const std::unordered_set<std::string>& ignored) {
  std::vector<std::string> out;
  for (const std::string& rel : rel_paths) {
    if (is_secret_path(join_path(root, rel)) || is_git_dir_path(rel) || ignored.count(rel) > 0) out.push_back(rel);
  }
  return out;
}

std::vector<std::string> withheld_paths(const std::string& root, const std::vector<std::string>& rel_paths) {
  return withheld_paths(root, rel_paths, git::ignored_path_set(root, rel_paths));
}

}  // namespace tavolin::sanitize
