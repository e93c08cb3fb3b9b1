#include "edges/structural/containment.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "graph/edge_weights.hpp"

namespace tavolin::edges::structural::containment {
namespace {

using FragmentRefs = std::vector<const types::Fragment*>;

// Start ascending, then the longer span first, so a container precedes what
// it contains when both begin on the same line.
bool sweeps_before(const types::Fragment* a, const types::Fragment* b) {
  if (a->id.start != b->id.start) return a->id.start < b->id.start;
  return a->id.end > b->id.end;
}

bool encloses(const types::FragmentId& outer, const types::FragmentId& inner) {
  return outer.start <= inner.start && inner.end <= outer.end && outer != inner;
}

// Links each fragment to the innermost span still open at its start.
void link_file(FragmentRefs file, const edge_weights::EdgeWeight& kind, EdgeMap& map) {
  std::stable_sort(file.begin(), file.end(), sweeps_before);
  std::vector<const types::Fragment*> open;
  for (const types::Fragment* f : file) {
    while (!open.empty() && open.back()->id.end < f->id.start) open.pop_back();
    if (!open.empty() && encloses(open.back()->id, f->id))
      base::add_edge(map, f->id, open.back()->id, kind.forward, kind.reverse_factor);
    open.push_back(f);
  }
}

// Fragments filed between the quiet polls; a file's sweep is one step.
constexpr uint64_t kFilingsPerCheck = 1024;

}  // namespace

EdgeMap ContainmentEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  const edge_weights::EdgeWeight& kind = edge_weights::EDGE_WEIGHTS->at("containment");
  // A stopped run keeps the files linked so far.
  const base::StopCheck stop;
  std::unordered_map<std::string_view, FragmentRefs> files;
  for (const types::Fragment& f : stop.each(fragments, kFilingsPerCheck)) files[f.id.path_view()].push_back(&f);
  EdgeMap map;
  uint64_t linked = 0;
  for (auto& [path, file] : files) {
    if (!stop.keep_going(linked++)) break;
    if (file.size() >= 2) link_file(std::move(file), kind, map);
  }
  return map;
}

}  // namespace tavolin::edges::structural::containment
