// Lexical similarity edges: fragments that share rare identifiers are linked
// by the cosine of their tf-idf vectors, scaled into a weight range that the
// two files' languages give, keeping each fragment's five strongest links.
#pragma once

#include <cstdint>
#include <string_view>

#include "edges/builder.hpp"
#include "edges/similarity/lexical_terms.hpp"
#include "graph/edge_weights.hpp"

namespace tavolin::edges::similarity::lexical {

struct LexicalConfig {
  double similarity_threshold;  // least similarity of a linked pair
  uint32_t top_k;               // most edges kept per source fragment
  double max_df_fraction;       // share of the fragments above which a term is too common
  double min_idf;               // least inverse document frequency of a kept term
  uint32_t max_posting;         // longest posting list that still produces pairs
  double reverse_scale;         // factor on the later fragment's link back
};

extern const util::Lazy<LexicalConfig> LEXICAL_CONFIG;

// The weight profile of the path's language (shell dialects as "shell"), or
// the default profile.
edge_weights::WeightProfile file_profile(std::string_view path);

// 0 below the threshold, else the similarity scaled linearly from the larger
// low bound (at the threshold) to the larger high bound (at 1).
double score_to_weight(std::string_view path_a, std::string_view path_b, double similarity);

class LexicalEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::string name() const override { return "lexical"; }
};

}  // namespace tavolin::edges::similarity::lexical
