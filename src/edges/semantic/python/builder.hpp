// Python edges: fragments linked where one uses a name another defines,
// imports a module another file implements, or imports a name from such a
// module; and the discover step that follows imports, both ways, for two hops
// from the changed Python files. Everything works on text with the patterns
// and hand scans of scanners.hpp; nothing is parsed. The build's phases are
// the index (index.hpp), then the links (linking.hpp).
#pragma once

#include <string>

#include "edges/builder.hpp"

namespace tavolin::edges::semantic::python {

class PythonEdgeBuilder : public EdgeBuilder {
 public:
  // Polls the budget before every 256th Python fragment; a stop returns the edges so far.
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  // Python candidates within two import steps of a changed Python file, in component order.
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "python"; }
};

}  // namespace tavolin::edges::semantic::python
