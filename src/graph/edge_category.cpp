/*
 * Turns a category code into its written name by indexing a table, so the names must stand in the
 * order of the enum's codes.
 */
#include "graph/edge_category.hpp"

#include <array>

namespace tavolin::graph {

std::string_view category_name(EdgeCategory category) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "semantic", "structural", "sibling", "config", "config_generic", "document", "similarity", "history",
      "test_edge"};
  auto code = static_cast<size_t>(category);
  return code < kNames.size() ? kNames[code] : "generic";
}

}  // namespace tavolin::graph
