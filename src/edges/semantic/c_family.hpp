// C, C++ and Objective-C edges: an including fragment to the files its
// directives name, a call to the fragments that define the function, a type
// mention or base class to the fragments that define the type, and a header
// to the source of the same name beside it; and the discover step that follows
// include ties from the changed files for two hops.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edges/builder.hpp"

namespace tavolin::edges::semantic::c_family {

class CFamilyEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Candidates that the changed C-family files include, or that include them
  // or their headers; their included texts come from the import-facts table.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "cfamily"; }
};

// One key's paths, each once, in the order first registered.
struct NamedPaths {
  std::vector<std::string_view> paths;
  std::unordered_set<std::string_view> seen;
};
// Include key (a file name, or a stem with ".h" or ".hpp") -> the files under it.
using FileNameIndex = std::unordered_map<std::string, NamedPaths>;

// Files `path` under `key` unless it is there already.
void add_to_name_index(FileNameIndex& index, const std::string& key, std::string_view path);

}  // namespace tavolin::edges::semantic::c_family
