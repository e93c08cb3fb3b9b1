// Category texts of builders and lists as EdgeCategory codes, and the
// per-category weight factors applied to every builder edge before damping.
#pragma once

#include <array>
#include <string_view>

#include "edges/builder.hpp"
#include "graph/edge_category.hpp"

namespace tavolin::edges {

// Exact, case-sensitive match of the nine category names; anything else,
// "generic" included, is Generic.
graph::EdgeCategory category_from_name(std::string_view name);

// The category a builder's edges count under: its own text, else its list's.
graph::EdgeCategory effective_category(const RegisteredBuilder& entry);

// One multiplier per category code 0 to 9, built once and then only read.
struct BuilderCategoryFactors {
  std::array<double, 10> factors;

  static const BuilderCategoryFactors& get();
  double factor(graph::EdgeCategory category) const;
};

}  // namespace tavolin::edges
