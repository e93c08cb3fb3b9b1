#include "sanitize/secret_paths.hpp"

#include <algorithm>
#include <array>

#include "git/ignore.hpp"
#include "git/repo_paths.hpp"
#include "platform/canonical_path.hpp"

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

// The root's canonical form, remembered for the last root this thread asked
// about: listings judge thousands of paths below one root.
std::optional<std::string> canonical_root(std::string_view root) {
  thread_local std::string asked, canonical;
  if (asked != root || canonical.empty()) {
    auto resolved = platform::canonicalize_without_verbatim_prefix(root);
    if (!resolved.ok()) return std::nullopt;
    asked = root;
    canonical = std::move(resolved).value();
  }
  return canonical;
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

bool is_withheld_name(std::string_view relative) { return is_secret_path(relative) || is_git_dir_path(relative); }

bool is_readable_target(std::string_view resolved_relative) { return !is_withheld_name(resolved_relative); }

std::optional<LinkTarget> link_target(std::string_view root, std::string_view path) {
  const std::string joined = path.starts_with('/') ? std::string(path) : join_path(root, path);
  std::optional<std::string> canonical_base = canonical_root(root);
  if (!canonical_base) return std::nullopt;
  std::optional<std::string> relative = git::relative_under(joined, root);
  if (!relative) relative = git::relative_under(joined, *canonical_base);
  if (!relative) return std::nullopt;
  auto resolved = platform::canonicalize_without_verbatim_prefix(joined);
  if (!resolved.ok()) return std::nullopt;
  std::optional<std::string> below = git::relative_under(resolved.value(), *canonical_base);
  if (!below) return LinkTarget{false, std::move(resolved).value()};
  if (*below == *relative) return std::nullopt;
  return LinkTarget{true, std::move(*below)};
}

bool is_withheld_target(const LinkTarget& target, const std::unordered_set<std::string>& withheld) {
  if (!target.inside) return is_secret_path(target.path);
  return is_withheld_name(target.path) || withheld.count(target.path) > 0;
}

std::vector<std::string> with_link_targets(std::string_view root, std::vector<std::string> rel_paths) {
  const size_t asked = rel_paths.size();
  for (size_t i = 0; i < asked; ++i) {
    std::optional<LinkTarget> target = link_target(root, rel_paths[i]);
    if (target && target->inside) rel_paths.push_back(std::move(target->path));
  }
  return rel_paths;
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
  if (withheld.count(rel) > 0) return true;
  std::optional<LinkTarget> target = link_target(root, path);
  return target && is_withheld_target(*target, withheld);
}

std::vector<std::string> withheld_paths(std::string_view root, const std::vector<std::string>& rel_paths,
                                        const std::unordered_set<std::string>& ignored) {
  std::vector<std::string> out;
  for (const std::string& rel : rel_paths) {
    const bool own = is_secret_path(join_path(root, rel)) || is_git_dir_path(rel) || ignored.count(rel) > 0;
    std::optional<LinkTarget> target = own ? std::nullopt : link_target(root, rel);
    if (own || (target && is_withheld_target(*target, ignored))) out.push_back(rel);
  }
  return out;
}

std::vector<std::string> withheld_paths(const std::string& root, const std::vector<std::string>& rel_paths) {
  return withheld_paths(root, rel_paths, git::ignored_path_set(root, with_link_targets(root, rel_paths)));
}

}  // namespace tavolin::sanitize
