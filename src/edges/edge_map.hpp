// The map an edge build returns: the weight of every ordered pair of
// fragments it links. Large builds write tens of millions of pairs, so the
// identities are numbered once as they first appear and every pair is kept as
// two such numbers and its weight in one flat table (16 bytes and some free
// slots per pair, no allocation per pair); the edge run then looks up each
// identity once instead of both ends of every pair. Where a builder links
// every member of one group of identities to every member of another (all
// fragments of one file to all of another), the pairs stay one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "graph/damping.hpp"
#include "types/fragment.hpp"

namespace tavolin::edges {

class EdgeMap {
 public:
  // The node number of an identity that has none.
  static constexpr uint32_t kNoNode = UINT32_MAX;

  // The distinct pairs, those of blocks included.
  size_t size() const;
  bool empty() const { return size() == 0; }
  // Room for this many pairs without growing.
  void reserve(size_t pairs);

  // Stores the weight when it beats the pair's current one (0 when absent).
  void keep_larger(const types::FragmentId& source, const types::FragmentId& target, double weight);
  // a -> b with `forward` and b -> a with `reverse`, each under the rule of keep_larger.
  void keep_larger_both(const types::FragmentId& a, const types::FragmentId& b, double forward, double reverse);
  // Numbers the fragments' identities 0, 1, ... in their order, equal ones
  // sharing the first one's number, in a map that names none yet; returns
  // each fragment's number. A builder that knows its fragments up front then
  // writes pairs by number and hashes no identity again.
  std::vector<uint32_t> number_identities(std::span<const types::Fragment* const> fragments);
  // a -> b with `forward` and b -> a with `reverse` by identity number, each
  // under the rule of keep_larger: numbers number_identities gave this map,
  // or, in a map naming no identities (a part for merge_in_order), those of
  // the map it is merged into.
  void keep_larger_both_numbered(uint32_t a, uint32_t b, double forward, double reverse);
  // Stores the weight of an absent pair, whatever it is; a present pair keeps its own.
  void insert(const types::FragmentId& source, const types::FragmentId& target, double weight);
  // A group of identities for link_groups; returns its number. An identity
  // listed twice counts once; one in an earlier group is a broken contract.
  uint32_t add_group(std::span<const types::FragmentId> members);
  // Every member of group `from` to every member of group `to`, each pair
  // under the rule of keep_larger, held as one block and never pair by pair.
  void link_groups(uint32_t from, uint32_t to, double weight);
  bool has_blocks() const { return !blocks_.empty(); }

  // Every pair of `other`: an absent one as it is, a present one when heavier.
  // `other` holds no blocks.
  void merge(const EdgeMap& other);
  // The parts merged in order, their pairs shared out over the pool by the
  // slot range they fall in. proceed(c, size) is then asked for each part c in
  // turn with the size the map had before it; at the first false the map is
  // left holding exactly the parts before c, as merging those alone would,
  // and the call returns false. Neither the map nor a part holds blocks.
  bool merge_in_order(std::span<const EdgeMap> parts, const std::function<bool(size_t, size_t)>& proceed);

  std::optional<double> weight(const types::FragmentId& source, const types::FragmentId& target) const;
  bool contains(const types::FragmentId& source, const types::FragmentId& target) const {
    return weight(source, target).has_value();
  }
  // visit(source, target, weight) for every pair, in no defined order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const graph::BuilderEdge& slot : slots_)
      if (slot.source != kFree) visit(ids_[slot.source], ids_[slot.target], lifted(slot));
    for (const graph::PairBlocks::Block& block : blocks_)
      for (uint32_t source : group_members(block.source_group))
        for (uint32_t target : group_members(block.target_group))
          if (!holds_listed(source, target)) visit(ids_[source], ids_[target], block.weight);
  }

  // The identities the pairs name, by their number in this map.
  std::span<const types::FragmentId> identities() const { return ids_; }
  // Consumes the map: its pairs whose two ends have a node number (node_of
  // holds one per identity, kNoNode for none, all below node_count),
  // renumbered, the listed ones grouped by source node in ascending order
  // and the blocks' kept as blocks of node groups.
  graph::BuilderEdges take_node_edges(std::span<const uint32_t> node_of, size_t node_count) &&;

 private:
  static constexpr uint32_t kFree = UINT32_MAX;

  uint32_t number_of(const types::FragmentId& id);
  std::optional<uint32_t> find_number(const types::FragmentId& id) const;
  size_t id_slot(const types::FragmentId& id) const;
  // id_slots_ remade at this size for the identities in ids_.
  void place_ids(size_t slot_count);
  // Each identity of `other` in this map's numbers; empty when `other` writes
  // pairs in this map's numbers already.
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

  std::span<const uint32_t> group_members(uint32_t group) const {
    return {group_members_.data() + group_starts_[group], group_starts_[group + 1] - group_starts_[group]};
  }
  // The block that holds the pair of identity numbers, if any.
  const graph::PairBlocks::Block* block_of(uint32_t source, uint32_t target) const;
  bool holds_listed(uint32_t source, uint32_t target) const;
  // A listed pair's weight, raised to its block's when that is heavier.
  double lifted(const graph::BuilderEdge& slot) const;
  // The blocks in node numbers, and how many listed pairs with two node ends
  // they hold, whose weights are lifted to theirs.
  graph::PairBlocks node_blocks(std::span<const uint32_t> node_of, uint64_t& listed_inside);

  // Identity numbering: ids_[n] is identity n; id_slots_ holds the high half
  // of an identity's hash over n + 1 (0 for a free slot), at most half full.
  std::vector<types::FragmentId> ids_;
  std::vector<uint64_t> id_slots_;
  uint32_t recent_[2] = {kFree, kFree};  // the last two identities numbered: builders link runs of one end
  // In a map naming no identities, one past the largest number its pairs were
  // written with (by keep_larger_both_numbered).
  size_t numbered_below_ = 0;

  // Pairs by linear probing; a free slot has source kFree.
  std::vector<graph::BuilderEdge> slots_;
  size_t size_ = 0;  // listed pairs

  // Groups of identity numbers, group after group; each identity's group + 1
  // (0 for none, and past the end); the blocks, and each one's place by
  // (source group << 32 | target group).
  std::vector<uint32_t> group_members_;
  std::vector<uint32_t> group_starts_ = {0};
  std::vector<uint32_t> group_of_;
  std::vector<graph::PairBlocks::Block> blocks_;
  std::unordered_map<uint64_t, uint32_t> block_at_;
};

}  // namespace tavolin::edges
