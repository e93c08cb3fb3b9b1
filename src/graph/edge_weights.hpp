// The two weight tables of the edge builders: `EDGE_WEIGHTS` gives every edge
// kind a forward weight and a reverse factor (a link a -> b of that kind writes
// b -> a with weight times factor), and `LANGUAGE_WEIGHTS` gives 18 languages
// the five-weight profile read by the Python and JavaScript/TypeScript
// builders and by lexical similarity. Constant tuning data, built once.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/lazy.hpp"

namespace tavolin::edge_weights {

struct EdgeWeight {
  double forward;
  double reverse_factor;
};

class EdgeWeightTable {
 public:
  explicit EdgeWeightTable(std::unordered_map<std::string_view, EdgeWeight> kinds) : kinds_(std::move(kinds)) {}
  // Builders ask only for their own fixed kinds; any other name is a defect
  // and throws std::logic_error("no entry found for key").
  const EdgeWeight& at(std::string_view kind) const;
  size_t size() const { return kinds_.size(); }

 private:
  std::unordered_map<std::string_view, EdgeWeight> kinds_;
};

struct WeightProfile {
  double call_weight;
  double name_weight;
  double type_weight;
  double similarity_floor;
  double similarity_ceiling;
};

// The profile of a language without a row (not a row of the table).
inline constexpr WeightProfile kDefaultWeightProfile{0.55, 0.6, 0.5, 0.08, 0.15};

class LanguageWeights {
 public:
  explicit LanguageWeights(std::unordered_map<std::string_view, WeightProfile> rows) : rows_(std::move(rows)) {}
  // The row of exactly that language name, or nullptr.
  const WeightProfile* find(std::string_view language) const;
  size_t size() const { return rows_.size(); }

 private:
  std::unordered_map<std::string_view, WeightProfile> rows_;
};

extern const util::Lazy<EdgeWeightTable> EDGE_WEIGHTS;
extern const util::Lazy<LanguageWeights> LANGUAGE_WEIGHTS;

}  // namespace tavolin::edge_weights
