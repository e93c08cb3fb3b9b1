// The scope of a request: the repository's top-level directory that every git
// command of the request runs in, and the caller's path list turned into
// root-relative pathspecs.
#pragma once

#include <string>
#include <vector>

#include "git/error.hpp"
#include "util/result.hpp"

namespace tavolin::pipeline {

struct RepoScope {
  std::string root;                // the top level, else the canonical form of the given path
  std::vector<std::string> paths;  // "/" separators, no trailing "/"; empty: the whole repository
};

// NotARepo outside git; InvalidPath for an absolute path outside the
// repository or a pathspec git must not see. A path that is "." (once its
// trailing "/" are gone) clears the whole list; with no paths, a root below
// the top level becomes the one pathspec.
Result<RepoScope, git::GitError> resolve_scope(const std::string& repo_root, const std::vector<std::string>& paths);

}  // namespace tavolin::pipeline
