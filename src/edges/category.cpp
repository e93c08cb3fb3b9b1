/*
 * Maps category texts to codes, with Generic for a text that matches no name, and keeps one shared
 * table of weight factors looked up by those codes.
 */
#include "edges/category.hpp"

namespace tavolin::edges {

graph::EdgeCategory category_from_name(std::string_view name) {
  for (uint8_t code = 0; code < static_cast<uint8_t>(graph::EdgeCategory::Generic); ++code) {
    auto category = static_cast<graph::EdgeCategory>(code);
    if (graph::category_name(category) == name) return category;
  }
  return graph::EdgeCategory::Generic;
}

graph::EdgeCategory effective_category(const RegisteredBuilder& entry) {
  return category_from_name(entry.builder->category().value_or(entry.list_category));
}

const BuilderCategoryFactors& BuilderCategoryFactors::get() {
  static const BuilderCategoryFactors table = [] {
    BuilderCategoryFactors t;
    // Each factor is 1.0, so multiplying by it changes no weight.
    t.factors.fill(1.0);
    return t;
  }();
  return table;
}

double BuilderCategoryFactors::factor(graph::EdgeCategory category) const {
  auto code = static_cast<size_t>(category);
  // A code of 10 or more reads the last entry instead of indexing past the end.
  return code < factors.size() ? factors[code] : factors.back();
}

}  // namespace tavolin::edges
