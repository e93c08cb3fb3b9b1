// Orders of scores and the filters in front of them, so that sorts, ranks,
// medians and kept prefixes over score maps never depend on hash-map
// iteration order: every order is total on its data, ties end in the
// FragmentId order. The filters are lazy views over their first argument.
#pragma once

#include <cstdint>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "env/settings.hpp"
#include "graph/project_graph.hpp"
#include "identifiers/identifiers.hpp"
#include "types/fragment.hpp"
#include "util/total_order.hpp"

namespace tavolin::scoring {

using util::total_order_key;
using util::total_order_less;

using ScoreMap = types::FragmentIdMap<double>;

// One score map entry: its key (owned by the map) and a copy of its score.
struct RankedPair {
  const types::FragmentId* id = nullptr;
  double score = 0.0;
};

// Score descending in the total order, then FragmentId ascending.
inline bool cmp_score_desc(const RankedPair& a, const RankedPair& b) {
  int64_t ka = total_order_key(a.score), kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  return *a.id < *b.id;
}

// Fragments by their score in a fixed map (+0.0 when absent), descending in
// the total order, then FragmentId ascending.
class MappedScoreDesc {
 public:
  explicit MappedScoreDesc(const ScoreMap& scores) : scores_(&scores) {}
  bool operator()(const types::Fragment& a, const types::Fragment& b) const {
    int64_t ka = total_order_key(score_of(a.id)), kb = total_order_key(score_of(b.id));
    if (ka != kb) return ka > kb;
    return a.id < b.id;
  }

 private:
  double score_of(const types::FragmentId& id) const {
    auto it = scores_->find(id);
    return it == scores_->end() ? 0.0 : it->second;
  }
  const ScoreMap* scores_;
};

inline MappedScoreDesc cmp_mapped_score_desc(const ScoreMap& scores) { return MappedScoreDesc(scores); }

// Fragments by FragmentId ascending (for stable sorts: equal ids keep their order).
inline bool fragment_id_less(const types::Fragment& a, const types::Fragment& b) { return a.id < b.id; }

// Pairs with a score above zero (NaN never passes) whose id is not excluded;
// no exclusion set excludes nothing.
inline auto positive_outside(const ScoreMap& scores, const types::FragmentIdSet* exclude) {
  return scores | std::views::filter([exclude](const ScoreMap::value_type& e) {
           return e.second > 0.0 && (exclude == nullptr || !exclude->contains(e.first));
         }) |
         std::views::transform([](const ScoreMap::value_type& e) { return RankedPair{&e.first, e.second}; });
}

// As positive_outside, and only ids of the base set (an empty base yields nothing).
inline auto positive_in_base(const ScoreMap& scores, const types::FragmentIdSet& exclude,
                             const types::FragmentIdSet& base) {
  return scores | std::views::filter([&exclude, &base](const ScoreMap::value_type& e) {
           return e.second > 0.0 && !exclude.contains(e.first) && base.contains(e.first);
         }) |
         std::views::transform([](const ScoreMap::value_type& e) { return RankedPair{&e.first, e.second}; });
}

// The minimum identifier length of the BM25 terms.
inline constexpr size_t kBm25MinTermLength = env::kBm25Params.min_identifier_len;

// Every identifier of the core fragments' contents, lower-cased, list order
// then text order, repeats kept.
inline auto bm25_query_terms(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core) {
  return fragments |
         std::views::filter([&core](const types::Fragment& f) { return core.contains(f.id); }) |
         std::views::transform([](const types::Fragment& f) {
           return identifiers::lowered_identifier_list(f.content_view(), kBm25MinTermLength);
         }) |
         std::views::join;
}

// One document per fragment outside the core set: its id (path shared) and
// its identifier list, lower-cased.
inline auto bm25_documents(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core) {
  return fragments |
         std::views::filter([&core](const types::Fragment& f) { return !core.contains(f.id); }) |
         std::views::transform([](const types::Fragment& f) {
           return std::pair<types::FragmentId, std::vector<std::string>>(
               f.id, identifiers::lowered_identifier_list(f.content_view(), kBm25MinTermLength));
         });
}

// (node, weight) for each seed weight whose id is a graph node.
inline auto seed_nodes(const ScoreMap& seed_weights, const graph::NodeIndex& node_index) {
  return seed_weights |
         std::views::filter([&node_index](const ScoreMap::value_type& e) { return node_index.contains(e.first); }) |
         std::views::transform([&node_index](const ScoreMap::value_type& e) {
           return std::pair<uint32_t, double>(node_index.at(e.first), e.second);
         });
}

}  // namespace tavolin::scoring
