// The Mermaid text of a quotient graph: a left-to-right flowchart of its
// heaviest nodes and the edges among them, for documents and reviews.
#pragma once

#include <cstdint>
#include <string>

#include "analytics/quotient_graph.hpp"

namespace tavolin::analytics {

// "graph LR", one line per drawn node (the top_n heaviest by internal plus
// edge weight), one per edge between drawn nodes, each ended by a line feed.
// Every order is fixed, so equal graphs give equal texts. Never fails.
std::string to_mermaid(const QuotientGraph& graph, uint64_t top_n);

// An edge weight as the flowchart writes it: an integer without a point when
// the weight is within 2^-52 of one, else one decimal rounded exactly, ties
// to even.
std::string mermaid_weight(double weight);

}  // namespace tavolin::analytics
