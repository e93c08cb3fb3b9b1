/*
 * Turns the level and edge category texts of a caller into typed values and decides which edges a
 * filter lets through. Parsing sets one flag per category code, and the filter later reads the
 * flags by the same code, so both sides depend on the enum's numbering.
 */
#include "analytics/arguments.hpp"

#include "edges/category.hpp"

namespace tavolin::analytics {
namespace {

constexpr size_t kGenericCode = static_cast<size_t>(graph::EdgeCategory::Generic);

// The builders' parser maps every unknown text to generic; here only the ten
// written names are accepted.
std::optional<graph::EdgeCategory> named_category(std::string_view text) {
  graph::EdgeCategory category = edges::category_from_name(text);
  // Generic is ambiguous here: it is the answer for its own name and for any unknown text, so only
  // an exact match with the name keeps it.
  if (category != graph::EdgeCategory::Generic || text == graph::category_name(graph::EdgeCategory::Generic))
    return category;
  return std::nullopt;
}

}  // namespace

bool EdgeTypeFilter::admits(graph::EdgeCategory category) const {
  if (!members) return true;
  size_t code = static_cast<size_t>(category);
  // Clamping keeps the index inside the ten flags: a code of 12 reads the generic one.
  return (*members)[code < kGenericCode ? code : kGenericCode];
}

Result<QuotientLevel, ArgumentError> parse_quotient_level(std::string_view text) {
  if (text == "fragment") return QuotientLevel::Fragment;
  if (text == "file") return QuotientLevel::File;
  if (text == "directory") return QuotientLevel::Directory;
  return make_err(ArgumentError{"unknown quotient level: " + std::string(text)});
}

Result<EdgeTypeFilter, ArgumentError> parse_edge_types(const std::optional<std::vector<std::string>>& texts) {
  EdgeTypeFilter filter;
  if (!texts) return filter;
  filter.members.emplace();
  filter.members->fill(false);
  for (const std::string& text : *texts) {
    std::optional<graph::EdgeCategory> category = named_category(text);
    if (!category) return make_err(ArgumentError{"unknown edge category: " + text});
    (*filter.members)[static_cast<size_t>(*category)] = true;
  }
  return filter;
}

}  // namespace tavolin::analytics
