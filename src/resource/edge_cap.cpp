/*
 * Leaves parsing and the zero rule to env_limit.
 */
#include "resource/edge_cap.hpp"

#include "resource/limits.hpp"

namespace tavolin::resource {

uint64_t max_edges_per_node() { return env_limit("TAVOLIN_MAX_EDGES_PER_NODE", 64); }

}  // namespace tavolin::resource
