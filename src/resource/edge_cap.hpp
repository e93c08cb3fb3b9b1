// The per-node out-edge cap K of the edge run.
#pragma once

#include <cstdint>

namespace tavolin::resource {

// TAVOLIN_MAX_EDGES_PER_NODE, read on every call; unusable or 0 give 64.
uint64_t max_edges_per_node();

}  // namespace tavolin::resource
