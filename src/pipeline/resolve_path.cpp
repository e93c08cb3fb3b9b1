/*
 * Canonicalises a caller-given path, falling back to the uncanonicalised text on failure. The
 * rooted variant builds on the plain one and yields nothing when the result lies outside the root.
 */
#include "pipeline/resolve_path.hpp"

#include "git/repo_paths.hpp"
#include "graph/pathutil.hpp"
#include "platform/canonical_path.hpp"

namespace tavolin::pipeline {

std::string resolve_path(std::string_view path, std::string_view base) {
  std::string joined = path.starts_with('/') ? std::string(path) : pathutil::to_backslashes(base, path);
  auto canonical = platform::canonicalize_without_verbatim_prefix(joined);
  return canonical.ok() ? std::move(canonical).value() : joined;
}

std::optional<RootedPath> resolve_under_root(std::string_view path, std::string_view root) {
  RootedPath placed;
  placed.resolved = resolve_path(path, root);
  auto canonical = platform::canonicalize_without_verbatim_prefix(root);
  placed.canonical_root = canonical.ok() ? std::move(canonical).value() : std::string(root);
  std::optional<std::string> relative = git::relative_under(placed.resolved, placed.canonical_root);
  // The null test must come first, because stays_inside needs the value. Under a root /r, a
  // missing /r/a/../../x keeps its dots and is refused here.
  if (!relative || !git::stays_inside(*relative)) return std::nullopt;
  placed.relative = std::move(*relative);
  return placed;
}

}  // namespace tavolin::pipeline
