// The secret-path policy: files that hold keys and credentials, judged by name
// only, and the withheld-path computation over repository-relative paths. A
// path is judged by its own name and by the name it leads to once every link
// on it is followed, so a link never passes a withheld file off as another.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/ignore.hpp"

namespace tavolin::sanitize {

// True when the path's file name is a secret name or has a secret extension.
bool is_secret_path(std::string_view path);

// True for a root-relative path ("/"-separated) that is secret by name or
// lies inside a ".git" directory.
bool is_withheld_name(std::string_view relative);

// The guarded reads' test of the file a path leads to (root-relative, every
// link followed): false for a withheld name, so no reader returns its bytes.
bool is_readable_target(std::string_view resolved_relative);

// Where a path leads once every link on it is followed.
struct LinkTarget {
  bool inside = true;  // below the repository root
  std::string path;    // root-relative ("/"-separated) when inside, else absolute
};

// The target of `path` (absolute, or relative to `root`) when a link on it
// leads somewhere else; nothing when no link is followed or the path cannot
// be resolved (missing, dangling). Never fails.
std::optional<LinkTarget> link_target(std::string_view root, std::string_view path);

// link_target for many paths below one root, each directory resolved once.
class LinkResolver {
 public:
  explicit LinkResolver(std::string_view root);
  std::optional<LinkTarget> target(std::string_view path);

 private:
  std::optional<std::string> canonical_directory(const std::string& relative);

  std::string root_;
  std::optional<std::string> canonical_root_;
  std::unordered_map<std::string, std::optional<std::string>> directories_;  // relative -> canonical
};

// True when a link's target is withheld: inside the root by its name or as a
// member of `withheld`, outside it by its secret name.
bool is_withheld_target(const LinkTarget& target, const std::unordered_set<std::string>& withheld);

// The ignore check of `rel_paths` (with the own-match flag) and of the inside
// targets of those that are links, in one query. A target is judged as
// withheld_paths judges it: a file below an ignored directory is ignored.
git::IgnoreAnswer ignored_with_link_targets(const std::string& root, const std::vector<std::string>& rel_paths);
// ignored_with_link_targets, but a check that a deadline or a cancel stopped
// gives that error instead of its fail-closed answer.
Result<git::IgnoreAnswer, git::GitError> ignored_with_link_targets_unless_stopped(
    const std::string& root, const std::vector<std::string>& rel_paths);

// True when the path is secret by name, or lies under root and its
// root-relative form (backslashes as "/") is in `withheld`, or a link on it
// leads to a withheld target.
bool is_secret_rel_path(std::string_view root, std::string_view path,
                        const std::unordered_set<std::string>& withheld);
// The same with the path's link target already resolved (link_target of `path`).
bool is_secret_rel_path(std::string_view root, std::string_view path, const std::unordered_set<std::string>& withheld,
                        const std::optional<LinkTarget>& target);

// The relative paths to withhold, in input order: secret by name, inside a
// ".git" directory, or in `ignored` (the paths git's ignore rules exclude),
// themselves or where their links lead.
std::vector<std::string> withheld_paths(std::string_view root, const std::vector<std::string>& rel_paths,
                                        const std::unordered_set<std::string>& ignored);
// The same with git asked once which of the paths and their link targets are
// ignored (every path counts as ignored when git cannot answer).
std::vector<std::string> withheld_paths(const std::string& root, const std::vector<std::string>& rel_paths);

// Path components split at "/" and "\", empty and "." components dropped.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace tavolin::sanitize
