/*
 * Turns a path and a base into one resolved path, canonical where possible but keeping link names
 * inside the base. resolve_against does the work for all three entry points; resolve_under_root
 * also demands that the result lies below the root.
 */
#include "pipeline/request/resolve_path.hpp"

#include <algorithm>

#include "git/repo_paths.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/canonical_path.hpp"

namespace tavolin::pipeline {
namespace {

std::optional<std::string> canonical_form(std::string_view path) {
  auto canonical = platform::canonicalize_without_verbatim_prefix(path);
  if (!canonical.ok()) return std::nullopt;
  return std::move(canonical).value();
}

bool climbs(std::string_view relative) {
  return std::ranges::any_of(pathutil::components(relative), [](const pathutil::Component& part) {
    return part.kind == pathutil::ComponentKind::ParentDir;
  });
}

// A path below the base keeps its own names below the canonical base, so a
// file reached through a link inside the repository is named as the link,
// never as its target. Nothing when that form does not apply.
std::optional<std::string> named_below(const std::string& joined, std::string_view base,
                                       const std::string& canonical, const std::optional<std::string>& canonical_base) {
  // With base /r and a link /r/a to /r/b, the target is inside, so the relative part stays a. A
  // target outside /r gives nothing, and the caller uses the canonical path.
  if (!canonical_base || !git::relative_under(canonical, *canonical_base)) return std::nullopt;
  std::optional<std::string> relative = git::relative_under(joined, base);
  // An absolute path may already be written with the canonical base while base itself goes through
  // a link.
  if (!relative) relative = git::relative_under(joined, *canonical_base);
  if (!relative || climbs(*relative)) return std::nullopt;
  return relative->empty() ? *canonical_base : pathutil::to_backslashes(*canonical_base, *relative);
}

std::string resolve_against(std::string_view path, std::string_view base,
                            const std::optional<std::string>& canonical_base) {
  std::string joined = path.starts_with('/') ? std::string(path) : pathutil::to_backslashes(base, path);
  std::optional<std::string> canonical = canonical_form(joined);
  // A path that cannot be canonicalised, such as one that does not exist, keeps its joined text.
  if (!canonical) return joined;
  if (std::optional<std::string> named = named_below(joined, base, *canonical, canonical_base)) return *named;
  return std::move(*canonical);
}

}  // namespace

std::string resolve_path(std::string_view path, std::string_view base) { return BaseResolver(base)(path); }

// Canonicalises the base once for all later calls; resolve_path repeats that work on each call.
BaseResolver::BaseResolver(std::string_view base) : base_(base), canonical_base_(canonical_form(base)) {}

std::string BaseResolver::operator()(std::string_view path) const {
  return resolve_against(path, base_, canonical_base_);
}

std::optional<RootedPath> resolve_under_root(std::string_view path, std::string_view root) {
  RootedPath placed;
  std::optional<std::string> canonical_root = canonical_form(root);
  placed.resolved = resolve_against(path, root, canonical_root);
  placed.canonical_root = canonical_root ? std::move(*canonical_root) : std::string(root);
  std::optional<std::string> relative = git::relative_under(placed.resolved, placed.canonical_root);
  // A link that leads out of the root ends here, since its resolved form is the target's path.
  if (!relative || !git::stays_inside(*relative)) return std::nullopt;
  placed.relative = std::move(*relative);
  return placed;
}

}  // namespace tavolin::pipeline
