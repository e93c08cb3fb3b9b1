// The secret-path policy: files that hold keys and credentials, judged by name
// only, and the withheld-path computation over repository-relative paths.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavolin::sanitize {

// True when the path's file name is a secret name or has a secret extension.
bool is_secret_path(std::string_view path);

// True when the path is secret by name, or lies under root and its
// root-relative form (backslashes as "/") is in `withheld`.
bool is_secret_rel_path(std::string_view root, std::string_view path,
                        const std::unordered_set<std::string>& withheld);

// The relative paths to withhold, in input order: secret by name, inside a
// ".git" directory, or in `ignored` (the paths git's ignore rules exclude).
std::vector<std::string> withheld_paths(std::string_view root, const std::vector<std::string>& rel_paths,
                                        const std::unordered_set<std::string>& ignored);
// The same with git asked once which of the paths are ignored (every path
// counts as ignored when git cannot answer).
std::vector<std::string> withheld_paths(const std::string& root, const std::vector<std::string>& rel_paths);

// Path components split at "/" and "\", empty and "." components dropped.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace tavolin::sanitize
