// EdgeCategory: the one-byte kind of relation an edge stands for, taken from
// the builder that made it, and its written names.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavolin::graph {

enum class EdgeCategory : uint8_t {
  Semantic = 0,
  Structural = 1,
  Sibling = 2,
  Config = 3,
  ConfigGeneric = 4,
  Document = 5,
  Similarity = 6,
  History = 7,
  TestEdge = 8,
  Generic = 9,  // any other builder category
};

// The answer of a category lookup for a pair without an edge.
inline constexpr EdgeCategory NO_EDGE_CATEGORY = static_cast<EdgeCategory>(10);

// "semantic" … "test_edge" for codes 0 to 8, "generic" for every other code.
std::string_view category_name(EdgeCategory category);

}  // namespace tavolin::graph
