// The rule that turns a caller-given path into the absolute path that is read,
// and the same rule confined to a repository root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavolin::pipeline {

// An absolute path canonicalised; a relative one joined to `base` first. A
// path that lies below `base` without climbing and resolves below it keeps
// its own names under the canonical base (a link is named as itself, not as
// its target). When canonicalisation fails, the (joined) path unchanged.
std::string resolve_path(std::string_view path, std::string_view base);

// resolve_path of many paths against one base, which is made canonical once
// rather than once per path.
class BaseResolver {
 public:
  explicit BaseResolver(std::string_view base);
  std::string operator()(std::string_view path) const;

 private:
  std::string base_;
  std::optional<std::string> canonical_base_;
};

struct RootedPath {
  std::string resolved;        // resolve_path of the path against the root
  std::string canonical_root;  // the root canonicalised (unchanged when that fails)
  std::string relative;        // the resolved path below the root, "/" separated
};

// resolve_path, kept only when the result lies below the canonical root
// component by component and, since a path that does not exist keeps its
// "..", its relative part never climbs out.
std::optional<RootedPath> resolve_under_root(std::string_view path, std::string_view root);

}  // namespace tavolin::pipeline
