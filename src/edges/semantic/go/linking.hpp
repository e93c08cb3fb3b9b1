// The Go build's links, fragment by fragment over a whole index: imports to
// the imported package's files and directories, uses of declared names to
// their declarations (a widely used name only within the user's reach),
// pkg.Name to the named package, and a file to its own package. Both ends of
// every link are numbers in the build's map.
#pragma once

#include <cstdint>

#include "edges/edge_map.hpp"
#include "edges/semantic/go/index.hpp"

namespace tavolin::edges::semantic::go {

struct Weights {
  double import;
  double type;
  double func;
  double same_package;
  double reverse_factor;  // go_import's, for every kind
};

// The weights of the edge-weight table's Go rows.
Weights read_weights();

// Writes fragment i's links into `map`, which numbers identities as the
// index's identity_of does.
void link_fragment(const GoIndex& index, uint32_t i, const ResolvedReferences& refs, const Weights& w, EdgeMap& map);

}  // namespace tavolin::edges::semantic::go
