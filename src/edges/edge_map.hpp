// The map an edge build returns: the weight of every ordered pair of
// fragments it links. Large builds write tens of millions of pairs, so the
// identities are numbered once as they first appear and every pair is kept as
// two such numbers and its weight in one flat table (16 bytes and some free
// slots per pair, no allocation per pair); the edge run then looks up each
// identity once instead of both ends of every pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "graph/damping.hpp"
#include "types/fragment.hpp"

namespace tavolin::edges {

class EdgeMap {
 public:
  // The node number of an identity that has none.
  static constexpr uint32_t kNoNode = UINT32_MAX;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room for this many pairs without growing.
  void reserve(size_t pairs);

  // Stores the weight when it beats the pair's current one (0 when absent).
  void keep_larger(const types::FragmentId& source, const types::FragmentId& target, double weight);
  // a -> b with `forward` and b -> a with `reverse`, each under the rule of keep_larger.
  void keep_larger_both(const types::FragmentId& a, const types::FragmentId& b, double forward, double reverse);
  // Stores the weight of an absent pair, whatever it is; a present pair keeps its own.
  void insert(const types::FragmentId& source, const types::FragmentId& target, double weight);
  // Every pair of `other`: an absent one as it is, a present one when heavier.
  void merge(const EdgeMap& other);
  // The parts merged in order, their pairs shared out over the pool by the
  // slot range they fall in. proceed(c, size) is then asked for each part c in
  // turn with the size the map had before it; at the first false the map is
  // left holding exactly the parts before c, as merging those alone would,
  // and the call returns false.
  bool merge_in_order(std::span<const EdgeMap> parts, const std::function<bool(size_t, size_t)>& proceed);

  std::optional<double> weight(const types::FragmentId& source, const types::FragmentId& target) const;
  bool contains(const types::FragmentId& source, const types::FragmentId& target) const {
    return weight(source, target).has_value();
  }
  // visit(source, target, weight) for every pair, in no defined order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const graph::BuilderEdge& slot : slots_)
      if (slot.source != kFree) visit(ids_[slot.source], ids_[slot.target], slot.weight);
  }

  // The identities the pairs name, by their number in this map.
  std::span<const types::FragmentId> identities() const { return ids_; }
  // Consumes the map: its pairs whose two ends have a node number (node_of
  // holds one per identity, kNoNode for none, all below node_count),
  // renumbered and grouped by source node in ascending order.
  std::vector<graph::BuilderEdge> take_node_edges(std::span<const uint32_t> node_of, size_t node_count) &&;

 private:
  static constexpr uint32_t kFree = UINT32_MAX;

  uint32_t number_of(const types::FragmentId& id);
  std::optional<uint32_t> find_number(const types::FragmentId& id) const;
  size_t id_slot(const types::FragmentId& id) const;
  // id_slots_ remade at this size for the identities in ids_.
  void place_ids(size_t slot_count);
  std::vector<uint32_t> numbers_of(const EdgeMap& other);

  size_t home_slot(uint32_t source, uint32_t target) const;
  size_t pair_slot(uint32_t source, uint32_t target) const;
  // The slot of the pair, made free for it when absent; may grow the table.
  graph::BuilderEdge& slot_for(uint32_t source, uint32_t target);
  void keep_larger_numbers(uint32_t source, uint32_t target, double weight);
  void rehash(size_t capacity);
  // The pairs of `old` placed in the fresh table over the pool.
  void place_over_pool(const std::vector<graph::BuilderEdge>& old);
  struct Sharded;
  void group_by_shard(const EdgeMap& part, std::span<const uint32_t> numbers, Sharded& work, size_t c) const;
  void merge_shard(Sharded& work, size_t shard);
  bool settle_or_undo(std::span<const EdgeMap> parts, Sharded& work, size_t ids_before,
                      const std::function<bool(size_t, size_t)>& proceed);

  // Identity numbering: ids_[n] is identity n; id_slots_ holds the high half
  // of an identity's hash over n + 1 (0 for a free slot), at most half full.
  std::vector<types::FragmentId> ids_;
  std::vector<uint64_t> id_slots_;
  uint32_t recent_[2] = {kFree, kFree};  // the last two identities numbered: builders link runs of one end

  // Pairs by linear probing; a free slot has source kFree.
  std::vector<graph::BuilderEdge> slots_;
  size_t size_ = 0;
};

}  // namespace tavolin::edges
