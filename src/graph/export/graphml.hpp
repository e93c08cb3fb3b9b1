// The GraphML document of an export view, and the escaping of every text it
// inserts. Characters XML 1.0 cannot carry become U+FFFD, so the document is
// always well-formed.
#pragma once

#include <string>
#include <string_view>

#include "graph/export/export_view.hpp"

namespace tavolin::graphml {

std::string write_graphml(const graph::GraphExport& view);

// & < > " ' and carriage return as entities; other characters XML 1.0 forbids
// (and bytes that are not UTF-8) as U+FFFD; everything else unchanged.
std::string escape_xml(std::string_view text);

// Shortest round-trip digits, positional (1, 0.35); INF, -INF and NaN.
std::string format_weight(double weight);

}  // namespace tavolin::graphml
