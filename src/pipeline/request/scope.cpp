/*
 * Turns a repository path and a caller's path list into the top-level directory and pathspecs
 * relative to it. The given path is canonicalised first, then git is asked for the top level and
 * whether this is a repository at all. Each path is rewritten against that top level, and the
 * finished list is validated once as a whole. The first failure ends the call with its error.
 */
#include "pipeline/request/scope.hpp"

#include "git/checks.hpp"
#include "git/range.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/canonical_path.hpp"

namespace tavolin::pipeline {
namespace {

std::string canonical_or_same(const std::string& path) {
  auto canonical = platform::canonicalize_without_verbatim_prefix(path);
  return canonical.ok() ? std::move(canonical).value() : path;
}

// A caller's path as a root-relative pathspec; none when it leaves the root.
std::optional<std::string> pathspec_of(const std::string& root, const std::string& path) {
  // A relative path is taken as written and not looked up on disk; only an absolute one is
  // canonicalised, so that it compares with the canonical root.
  std::string relative = path;
  if (path.starts_with('/')) {
    std::optional<std::string> inside = git::relative_under(canonical_or_same(path), root);
    if (!inside) return std::nullopt;
    relative = std::move(*inside);
  }
  relative = pathutil::to_forward_slashes(std::move(relative));
  while (relative.ends_with('/')) relative.pop_back();
  return relative;
}

}  // namespace

Result<RepoScope, git::GitError> resolve_scope(const std::string& repo_root, const std::vector<std::string>& paths) {
  const std::string canonical_root = canonical_or_same(repo_root);
  // The tasks below fill these by reference, and in_repo is dereferenced right after them, so its
  // task must have run by then.
  std::optional<Result<bool, git::GitError>> in_repo;
  std::optional<std::string> toplevel;
  // The two queries need no filter driver names, so the names are read beside them.
  git::run_side_by_side({[&] { git::read_filter_drivers(canonical_root); },
                         [&] { toplevel = git::repo_toplevel(canonical_root); },
                         [&] { in_repo = git::ensure_repo(canonical_root); }});
  if (!in_repo->ok()) return make_err(std::move(*in_repo).error());
  if (!in_repo->value()) return make_err(git::GitError::not_a_repo(canonical_root));
  RepoScope scope{toplevel.value_or(canonical_root), {}};
  if (paths.empty()) {
    std::optional<std::string> below = git::relative_under(canonical_root, scope.root);
    if (below && !below->empty()) scope.paths.push_back(pathutil::to_forward_slashes(std::move(*below)));
  }
  for (const std::string& path : paths) {
    std::optional<std::string> spec = pathspec_of(scope.root, path);
    if (!spec) return make_err(git::GitError::invalid_path(path));
    // The top level itself was named, for example by "./", which arrives here as ".". Earlier
    // entries are dropped and later ones are not looked at.
    if (spec->empty() || *spec == ".") {
      scope.paths.clear();
      return scope;
    }
    scope.paths.push_back(std::move(*spec));
  }
  if (auto valid = git::validate_pathspecs(scope.paths); !valid.ok()) return make_err(std::move(valid).error());
  return scope;
}

}  // namespace tavolin::pipeline
