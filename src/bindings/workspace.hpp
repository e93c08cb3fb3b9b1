// The packages of a JavaScript/TypeScript repository that hold their own
// package.json (outside node_modules), by published name, with their declared
// entry points, so that one package importing another by name reaches its
// files.
#pragma once

#include <map>
#include <set>
#include <string>

#include "bindings/context.hpp"

namespace tavolin::bindings {

// Manifests are visited in byte order of path, so of two with the same name
// the byte-last wins; unreadable, non-JSON or unnamed ones are skipped, and
// an empty name is no package.
std::map<std::string, WorkspacePackage> workspace_packages(const std::string& root, const source::ReaderHandle& reader,
                                                           const std::set<std::string>& known_paths);

}  // namespace tavolin::bindings
