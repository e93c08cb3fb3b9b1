// Whether a use of a name in a Go file denotes one changed Go declaration:
// how the site file sees the declaration's package (same package, import
// names, dot import; go.mod files decide which import path is the
// declaration's directory), then a verdict per use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/base/evidence.hpp"
#include "go_bindings/facts.hpp"

namespace tavolin::go_bindings {

// A changed Go declaration, as the impact analysis locates it.
struct GoTarget {
  std::string path;  // repository-relative, forward slashes
  std::string package;
  std::string name;
  std::optional<std::string> receiver;
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint32_t start_line = 0;
  uint32_t end_line = 0;
};

struct PackageVisibility {
  std::vector<std::string> local_names;  // in the site file's import order
  bool same_package = false;
  bool dot_import = false;
};

// The import path of directory `dir` (repository-relative, "" for the root)
// from the nearest go.mod module line at or above it; none without one.
// Asked once per directory.
const std::optional<std::string>& directory_module_path(GoResolver& resolver, const std::string& dir);

// Whether `import_path` designates directory `dir`: the directory's module
// import path, else (no go.mod) when the import path is the directory or ends
// with "/" and it.
bool import_path_matches_dir(GoResolver& resolver, const std::string& import_path, const std::string& dir);

// How the site file sees the target's package; none when it cannot name the
// target at all (an unexported name from another package, or no import).
std::optional<PackageVisibility> package_visibility(GoResolver& resolver, const std::string& site_path,
                                                    const GoFileFacts& site_facts, const GoTarget& target);

// False only when package_visibility is none whatever the file's facts: a
// file outside the target's directory sees an exported name through an
// import of that directory only, which may_import_dir can rule out without a
// parse, and an unexported name not at all.
bool may_see_package(GoResolver& resolver, const std::string& site_path, const GoTarget& target);

// Per path, in order: may_see_package, with the segments that reads made
// ahead on the pool. A stop leaves the rest false.
std::vector<char> seeing_package(GoResolver& resolver, const std::vector<std::string>& rel_paths,
                                 const GoTarget& target);

// seeing_package, with the facts of the paths that may see the package made
// ahead on the pool (prefetch_facts).
std::vector<char> prefetch_seeing_facts(GoResolver& resolver, const std::vector<std::string>& rel_paths,
                                        const GoTarget& target);

// Rejected, unresolved ("receiver_unresolved") or bound.
bindings::BindingVerdict call_verdict(const PackageVisibility& visibility, const GoReference& reference,
                                      const GoTarget& target);

}  // namespace tavolin::go_bindings
