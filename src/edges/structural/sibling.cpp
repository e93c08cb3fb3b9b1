#include "edges/structural/sibling.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edges/base.hpp"
#include "graph/edge_weights.hpp"

namespace tavolin::edges::structural::sibling {
namespace {

// The text before the last "/"; files at the root share the empty directory.
std::string_view directory_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

void link_directory(std::vector<std::string_view> paths, const base::RepresentativeMap& representatives,
                    const edge_weights::EdgeWeight& kind, EdgeMap& map) {
  std::sort(paths.begin(), paths.end());  // byte order: "src/B.rs" before "src/a.rs"
  if (paths.size() > MAX_SIBLINGS_PER_DIR) paths.resize(MAX_SIBLINGS_PER_DIR);
  for (size_t i = 0; i < paths.size(); ++i) {
    auto first = representatives.find(paths[i]);
    if (first == representatives.end()) continue;
    for (size_t j = i + 1; j < paths.size(); ++j) {
      auto second = representatives.find(paths[j]);
      if (second != representatives.end())
        base::add_edge(map, first->second, second->second, kind.forward, kind.reverse_factor);
    }
  }
}

// Fragments read between the quiet polls; a directory's pairs are one step.
constexpr uint64_t kFragmentsPerCheck = 1024;

}  // namespace

EdgeMap SiblingEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  const edge_weights::EdgeWeight& kind = edge_weights::EDGE_WEIGHTS->at("sibling");
  // A stopped run keeps the directories linked so far.
  const base::StopCheck stop;
  std::unordered_set<std::string_view> seen;
  std::unordered_map<std::string_view, std::vector<std::string_view>> directories;
  for (const types::Fragment& f : stop.each(fragments, kFragmentsPerCheck)) {
    std::string_view path = f.id.path_view();
    if (seen.insert(path).second) directories[directory_of(path)].push_back(path);
  }
  base::RepresentativeMap representatives = base::largest_fragment_per_file(fragments);
  EdgeMap map;
  uint64_t linked = 0;
  for (auto& [directory, paths] : directories) {
    if (!stop.keep_going(linked++)) break;
    link_directory(std::move(paths), representatives, kind, map);
  }
  return map;
}

}  // namespace tavolin::edges::structural::sibling
