// Build-system edges: Makefile and CMake fragments are linked to the files
// they name: included makefiles and CMake scripts, subdirectories added to a
// CMake build, and source files named in Makefile recipe lines or anywhere in
// a CMake file. Discover names the candidates those names point at.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"

namespace tavolin::edges::config_edges::build_system {

using References = std::unordered_set<std::string>;

bool is_makefile(std::string_view path);
// "CMakeLists.txt" exactly, or a ".cmake" file in any case.
bool is_cmake_file(std::string_view path);
bool is_build_file(std::string_view path);

// The names one build text refers to, read in the dialect of the path.
References extract_build_refs(std::string_view path, std::string_view text);

class BuildSystemEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "buildsystem"; }
};

}  // namespace tavolin::edges::config_edges::build_system
