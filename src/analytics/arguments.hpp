// The two arguments every graph function shares: the level a project graph is
// aggregated at, and the set of edge categories that count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/edge_category.hpp"
#include "util/result.hpp"

namespace tavolin::analytics {

enum class QuotientLevel : uint8_t { Fragment = 0, File = 1, Directory = 2 };

// A level or category text that names nothing; reaches Python as ValueError.
struct ArgumentError {
  std::string message;
};

// Which edge categories count: every one when no set was given, else only the
// members (an empty set admits no edge).
struct EdgeTypeFilter {
  std::optional<std::array<bool, 10>> members;  // by category code 0 to 9

  // Codes above 9 (a lookup that found no edge) count as generic.
  bool admits(graph::EdgeCategory category) const;
};

// Exactly "fragment", "file" or "directory" (case-sensitive, no trimming);
// else "unknown quotient level: " + the text.
Result<QuotientLevel, ArgumentError> parse_quotient_level(std::string_view text);

// No filter without a list; else the categories the texts name ("semantic" …
// "test_edge", and "generic"), the first other text failing with
// "unknown edge category: " + that text.
Result<EdgeTypeFilter, ArgumentError> parse_edge_types(const std::optional<std::vector<std::string>>& texts);

}  // namespace tavolin::analytics
