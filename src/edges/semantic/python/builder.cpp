#include "edges/semantic/python/builder.hpp"

#include <optional>
#include <utility>

#include "edges/semantic/python/discovery.hpp"
#include "edges/semantic/python/index.hpp"
#include "edges/semantic/python/linking.hpp"
#include "edges/semantic/python/scanners.hpp"

namespace tavolin::edges::semantic::python {

// The index whole, then the links: a stopped run leaves between the passes,
// and no link stands on half a table.
EdgeMap PythonEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  FragmentRefs py;
  for (const types::Fragment& f : fragments)
    if (is_python_path(f.id.path_view())) py.push_back(&f);
  if (py.empty()) return {};
  std::optional<PythonIndex> index = build_index(std::move(py), root);
  if (!index) return {};
  EdgeMap map = link_all(*index);
  index->release_per_fragment_tables();
  return map;
}

std::vector<CandidateEntry> PythonEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                        std::span<const CandidateEntry> candidates, Root root,
                                                        ContentCache& cache) const {
  return discover_python_files(changed, candidates, root, cache);
}

}  // namespace tavolin::edges::semantic::python
