/*
 * Judges paths by name, by membership in a set of ignored paths, and by similar tests on the place
 * their links lead to. The two-argument withheld_paths resolves the links first, then asks git
 * about paths and targets together, and filters last, because the filter looks the targets up in
 * git's answer. Targets below the root are kept as root-relative text so that they can be compared
 * with that set, while targets outside stay absolute and are judged by file name alone. A path
 * that cannot be resolved has no target, so its own name and membership decide.
 */
#include "sanitize/secret_paths.hpp"

#include <sys/stat.h>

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

// Written without the dot, because is_secret_path compares only the text after the last one.
constexpr std::array<std::string_view, 9> kSecretExtensions = {"pem", "key", "p12", "pfx", "jks",
                                                               "keystore", "ppk", "asc", "p8"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Compares whole segments, so ".git/config" and "vendor/lib/.git/HEAD" match while
// ".github/ci.yml" and ".gitignore" do not. An empty path is one empty segment and gives false.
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

// Adds a separator only where one is needed: "/repo" and "a" give "/repo/a", and "/" and "a" give
// "/a". An empty root leaves `rel` relative, and an empty `rel` returns the root unchanged.
std::string join_path(std::string_view root, std::string_view rel) {
  std::string out(root);
  if (!rel.empty()) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += rel;
  }
  return out;
}

std::optional<std::string> canonical_form(const std::string& path) {
  auto resolved = platform::canonicalize_without_verbatim_prefix(path);
  if (!resolved.ok()) return std::nullopt;
  return std::move(resolved).value();
}

// The entry `name` of the canonical directory, in canonical form; nothing
// when it does not exist or cannot be resolved.
std::optional<std::string> canonical_entry(const std::string& directory, std::string_view name) {
  std::string entry = join_path(directory, name);
  struct stat info {};
  // lstat describes the entry itself rather than what it points to, so links can be told apart
  // here. An entry that is no link is already canonical, given that `directory` is, and needs no
  // further resolving.
  if (::lstat(entry.c_str(), &info) != 0) return std::nullopt;
  return S_ISLNK(info.st_mode) ? canonical_form(entry) : std::optional<std::string>(std::move(entry));
}

// The root's canonical form, remembered for the last root this thread asked
// about: listings judge thousands of paths below one root.
std::optional<std::string> canonical_root(std::string_view root) {
  thread_local std::string asked, canonical;
  // Only a success is remembered: a failed lookup leaves the earlier pair in place and is tried
  // again on the next call.
  if (asked != root || canonical.empty()) {
    auto resolved = platform::canonicalize_without_verbatim_prefix(root);
    if (!resolved.ok()) return std::nullopt;
    asked = root;
    canonical = std::move(resolved).value();
  }
  return canonical;
}

}  // namespace

// The parts are views into `path`, so the caller's text must outlive them. ".." is kept, since
// dropping it would change which file is named: "a//./b\..\c" gives "a", "b", "..", "c".
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running one step past the last character lets the end of the text close the final component
  // just as a separator would.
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
  // A path without a file name, or one that ends by climbing, has no name to judge.
  if (parts.empty() || parts.back() == "..") return false;
  std::string_view name = parts.back();
  if (contains(kSecretNames, name)) return true;
  size_t dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not an extension: ".pem" is not matched here, while
  // "server.pem" has its dot at 6 and is judged by "pem". Only the last dot counts, so
  // "id_rsa.pub" is judged by "pub" and passes.
  if (dot == std::string_view::npos || dot == 0) return false;
  return contains(kSecretExtensions, name.substr(dot + 1));
}

bool is_withheld_name(std::string_view relative) { return is_secret_path(relative) || is_git_dir_path(relative); }

bool is_readable_target(std::string_view resolved_relative) { return !is_withheld_name(resolved_relative); }

// Builds a resolver for a single path, so its directory memo is lost afterwards; loops over many
// paths should hold one LinkResolver instead.
std::optional<LinkTarget> link_target(std::string_view root, std::string_view path) {
  return LinkResolver(root).target(path);
}

// When the root cannot be resolved, canonical_root_ stays empty and target() answers nothing for
// every path.
LinkResolver::LinkResolver(std::string_view root) : root_(root), canonical_root_(canonical_root(root)) {}

// Every directory is its parent's canonical form and its own name, resolved
// further only when it is a link: one lstat per directory and per file.
std::optional<std::string> LinkResolver::canonical_directory(const std::string& relative) {
  if (relative.empty()) return canonical_root_;
  // Failures are remembered too, so a missing directory costs one attempt however many files are
  // listed under it.
  if (auto known = directories_.find(relative); known != directories_.end()) return known->second;
  const size_t slash = relative.rfind('/');
  // Recurses up to the root and resolves on the way down: "a/b" needs "a", which needs "". If "a"
  // links to "/repo/x", then "b" is looked up as "/repo/x/b", so links in the middle of a path are
  // followed.
  std::optional<std::string> parent = canonical_directory(slash == std::string::npos ? "" : relative.substr(0, slash));
  // Without a slash, npos + 1 wraps to 0 and the whole text is taken as the name.
  std::optional<std::string> resolved = parent ? canonical_entry(*parent, relative.substr(slash + 1)) : std::nullopt;
  directories_.emplace(relative, resolved);
  return resolved;
}

std::optional<LinkTarget> LinkResolver::target(std::string_view path) {
  if (!canonical_root_) return std::nullopt;
  const std::string joined = path.starts_with('/') ? std::string(path) : join_path(root_, path);
  std::optional<std::string> relative = git::relative_under(joined, root_);
  // An absolute path may be spelled through the canonical root rather than the root as given, so
  // both are tried. A path under neither, or the root itself, has no target.
  if (!relative) relative = git::relative_under(joined, *canonical_root_);
  if (!relative || relative->empty()) return std::nullopt;
  // The file's directory resolved once for all its files; the file itself
  // resolved only when it is a link (or its path climbs).
  const size_t slash = relative->rfind('/');
  const std::string name = relative->substr(slash == std::string::npos ? 0 : slash + 1);
  std::optional<std::string> resolved;
  // Climbing past a link must start from the link's real parent, which gluing names together
  // cannot express, so such a path is resolved as a whole.
  if (name == ".." || relative->find("../") != std::string::npos) {
    resolved = canonical_form(joined);
  } else if (std::optional<std::string> directory =
                 canonical_directory(slash == std::string::npos ? std::string() : relative->substr(0, slash))) {
    resolved = canonical_entry(*directory, name);
  }
  if (!resolved) return std::nullopt;
  // The comparison is between canonical forms on both sides; otherwise a root that is itself
  // reached through a link would make its own files look outside.
  std::optional<std::string> below = git::relative_under(*resolved, *canonical_root_);
  if (!below) return LinkTarget{false, std::move(*resolved)};
  // The same relative path means no link changed the destination. With "notes.txt" linked to
  // "conf/.npmrc" the two differ, and the target is inside with path "conf/.npmrc".
  if (*below == *relative) return std::nullopt;
  return LinkTarget{true, std::move(*below)};
}

bool is_withheld_target(const LinkTarget& target, const std::unordered_set<std::string>& withheld) {
  // `withheld` holds root-relative paths, so it cannot say anything about an absolute one.
  if (!target.inside) return is_secret_path(target.path);
  return is_withheld_name(target.path) || withheld.count(target.path) > 0;
}

namespace {

// Where the links among `rel_paths` lead, for those that stay below the root.
std::vector<std::string> link_targets_inside(const std::string& root, const std::vector<std::string>& rel_paths) {
  LinkResolver resolver(root);
  std::vector<std::string> targets;
  for (const std::string& rel : rel_paths) {
    std::optional<LinkTarget> target = resolver.target(rel);
    // Outside targets are dropped because the query takes paths relative to this root.
    if (target && target->inside) targets.push_back(std::move(target->path));
  }
  return targets;
}

}  // namespace

git::IgnoreAnswer ignored_with_link_targets(const std::string& root, const std::vector<std::string>& rel_paths) {
  return git::check_ignored(root, rel_paths, true, link_targets_inside(root, rel_paths));
}

Result<git::IgnoreAnswer, git::GitError> ignored_with_link_targets_unless_stopped(
    const std::string& root, const std::vector<std::string>& rel_paths) {
  return git::check_ignored_unless_stopped(root, rel_paths, true, link_targets_inside(root, rel_paths));
}

namespace {

// The name and membership tests of is_secret_rel_path; the link target is
// resolved only when they pass.
template <class Target>
bool secret_by_name_or_target(std::string_view root, std::string_view path,
                              const std::unordered_set<std::string>& withheld, Target&& target_of) {
  if (is_secret_path(path)) return true;
  auto root_parts = path_components(root);
  auto path_parts = path_components(path);
  bool root_absolute = !root.empty() && root.front() == '/';
  bool path_absolute = !path.empty() && path.front() == '/';
  // path_components drops the leading slash, so "/a/b" and "a/b" would look alike without the
  // absolute flags. Comparing whole components keeps "/repo2/x" from counting as below "/repo".
  if (root_absolute != path_absolute || path_parts.size() < root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), path_parts.begin()))
    return false;
  std::string rel;
  for (size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += path_parts[i];
  }
  if (withheld.count(rel) > 0) return true;
  // The const reference serves both callers: it extends the life of a freshly computed target and
  // binds to an already resolved one without a copy.
  const std::optional<LinkTarget>& target = target_of();
  return target && is_withheld_target(*target, withheld);
}

}  // namespace

bool is_secret_rel_path(std::string_view root, std::string_view path,
                        const std::unordered_set<std::string>& withheld) {
  return secret_by_name_or_target(root, path, withheld, [&] { return link_target(root, path); });
}

bool is_secret_rel_path(std::string_view root, std::string_view path, const std::unordered_set<std::string>& withheld,
                        const std::optional<LinkTarget>& target) {
  return secret_by_name_or_target(root, path, withheld, [&]() -> const std::optional<LinkTarget>& { return target; });
}

namespace {

std::vector<std::optional<LinkTarget>> link_targets(std::string_view root, const std::vector<std::string>& rel_paths) {
  LinkResolver resolver(root);
  std::vector<std::optional<LinkTarget>> targets;
  targets.reserve(rel_paths.size());
  for (const std::string& rel : rel_paths) targets.push_back(resolver.target(rel));
  return targets;
}

// `targets` runs parallel to `rel_paths`, index by index, so both must have the same length.
// Output keeps the input's spelling and order, duplicates included.
std::vector<std::string> withheld_of(std::string_view root, const std::vector<std::string>& rel_paths,
                                     const std::vector<std::optional<LinkTarget>>& targets,
                                     const std::unordered_set<std::string>& ignored) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rel_paths.size(); ++i) {
    const std::string& rel = rel_paths[i];
    const bool own = is_secret_path(join_path(root, rel)) || is_git_dir_path(rel) || ignored.count(rel) > 0;
    if (own || (targets[i] && is_withheld_target(*targets[i], ignored))) out.push_back(rel);
  }
  return out;
}

}  // namespace

std::vector<std::string> withheld_paths(std::string_view root, const std::vector<std::string>& rel_paths,
                                        const std::unordered_set<std::string>& ignored) {
  return withheld_of(root, rel_paths, link_targets(root, rel_paths), ignored);
}

std::vector<std::string> withheld_paths(const std::string& root, const std::vector<std::string>& rel_paths) {
  const std::vector<std::optional<LinkTarget>> targets = link_targets(root, rel_paths);
  std::vector<std::string> asked = rel_paths;
  for (const std::optional<LinkTarget>& target : targets) {
    // Targets have to be part of the question, or a link to an ignored file would not find its
    // target in the answer. They are not added to the output, which is drawn from `rel_paths`
    // alone.
    if (target && target->inside) asked.push_back(target->path);
  }
  return withheld_of(root, rel_paths, targets, git::ignored_path_set(root, asked));
}

}  // namespace tavolin::sanitize
