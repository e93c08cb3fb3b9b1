/*
 * Decides from the last path component alone whether a path names a lockfile, so the directory
 * plays no part.
 */
#include "pipeline/request/lockfiles.hpp"

#include <algorithm>
#include <array>

#include "pathutil/pathutil.hpp"
#include "util/utf8.hpp"

namespace tavolin::pipeline {
namespace {

// Compared whole and case-sensitively: "Cargo.lock" matches, "cargo.lock" does not. The array size
// is explicit and has to grow with each added name.
constexpr std::array<std::string_view, 21> kLockfileNames = {
    "go.sum",         "uv.lock",         "bun.lock",          "pdm.lock",          "mix.lock",
    "yarn.lock",      "bun.lockb",       "deno.lock",         "Cargo.lock",        "flake.lock",
    "poetry.lock",    "Pipfile.lock",    "Gemfile.lock",      "composer.lock",     "pnpm-lock.yaml",
    "gradle.lockfile", "Package.resolved", "package-lock.json", "packages.lock.json", "npm-shrinkwrap.json",
    "cabal.project.freeze"};

}  // namespace

bool is_lockfile(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  // A path without a file name is never a lockfile.
  if (!name || !util::is_valid_utf8(*name)) return false;
  return std::find(kLockfileNames.begin(), kLockfileNames.end(), *name) != kLockfileNames.end();
}

}  // namespace tavolin::pipeline
