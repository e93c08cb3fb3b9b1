// File admission: the files within two hops of the seed fragments, once over
// the protected edges of an edge run and once over its weighted dependency
// edges, for the selection to admit. TAVOLIN_FILE_ADMISSION=0 switches it off.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_set>

#include "graph/project_graph.hpp"
#include "util/shared_text.hpp"

namespace tavolin::edges {

// Path texts shared with the node table; looked up by text.
struct SharedPathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  size_t operator()(const SharedText& path) const { return (*this)(std::string_view(*path)); }
};
struct SharedPathEqual {
  using is_transparent = void;
  static std::string_view view(std::string_view p) { return p; }
  static std::string_view view(const SharedText& p) { return *p; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const { return view(a) == view(b); }
};
using SharedPathSet = std::unordered_set<SharedText, SharedPathHash, SharedPathEqual>;

struct FileAdmission {
  std::optional<SharedPathSet> protected_reach;  // absent when admission is off
  std::optional<SharedPathSet> weighted_reach;
};

FileAdmission admit_files(const graph::EdgeBuildResult& run, const types::FragmentIdMap<double>& seeds);

}  // namespace tavolin::edges
