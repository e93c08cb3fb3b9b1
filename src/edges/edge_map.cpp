#include "edges/edge_map.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "graph/pooled_table.hpp"

namespace tavolin::edges {
namespace {

// Pairs fill the table to 4/5 before it doubles.
constexpr size_t kLoadNumerator = 4, kLoadDenominator = 5;
constexpr size_t kFirstCapacity = 16;

uint64_t mixed(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

// A slot among `capacity` for a well-mixed hash, without a power-of-two size.
size_t slot_of(uint64_t hash, size_t capacity) {
  return static_cast<size_t>((static_cast<unsigned __int128>(hash) * capacity) >> 64);
}

// A pair end through a part's renumbering, none meaning the numbers are the map's own.
uint32_t renumbered(std::span<const uint32_t> numbers, uint32_t number) {
  return numbers.empty() ? number : numbers[number];
}

size_t capacity_for(size_t pairs) { return std::max(kFirstCapacity, pairs * kLoadDenominator / kLoadNumerator + 1); }

uint64_t id_tag(const types::FragmentId& id) { return id.hash >> 32; }

// Slots per shard of a merge over the pool; a pair whose probe runs past its
// shard's end is left for the calling thread.
constexpr size_t kShardSlots = 16384;
constexpr size_t kMaxShards = 256;

// Slots or edges per task of the passes over a whole table.
constexpr size_t kBlock = size_t{1} << 16;

// Tables from this many slots on are remade over the pool.
constexpr size_t kPooledTableSlots = graph::kPooledTableBytes / sizeof(graph::BuilderEdge);

// floor(slot * to / from): where a slot of a table of `from` slots falls in one of `to`.
size_t scaled_slot(size_t slot, size_t from, size_t to) {
  return static_cast<size_t>(static_cast<unsigned __int128>(slot) * to / from);
}

// A slot as it was before a merge over the pool wrote it.
struct Overwritten {
  size_t slot;
  graph::BuilderEdge before;
};

// A pair of part `part` whose probe left its shard's slot range.
struct Deferred {
  size_t part;
  graph::BuilderEdge pair;
};

// Merges the pair into slot `at` (its own, or the free one its probe ended
// at), noting what it overwrote; true when the pair is new.
bool merge_into(std::vector<graph::BuilderEdge>& slots, size_t at, bool free, const graph::BuilderEdge& pair,
                std::vector<Overwritten>& written) {
  graph::BuilderEdge& slot = slots[at];
  if (free) {
    written.push_back({at, slot});
    slot = pair;
    return true;
  }
  if (pair.weight > slot.weight) {
    written.push_back({at, slot});
    slot.weight = pair.weight;
  }
  return false;
}

// Keeps, renumbered, the slots `renumber` accepts, closed up at the front:
// each block closes up over the pool, then the blocks move down in order.
template <class Renumber>
void close_up(std::vector<graph::BuilderEdge>& slots, Renumber&& renumber) {
  const size_t blocks = (slots.size() + kBlock - 1) / kBlock;
  std::vector<size_t> kept(blocks, 0);
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    const size_t begin = b * kBlock, end = std::min(slots.size(), begin + kBlock);
    uint32_t source, target;
    size_t out = begin;
    for (size_t i = begin; i < end; ++i)
      if (renumber(slots[i], source, target)) slots[out++] = {slots[i].weight, source, target};
    kept[b] = out - begin;
  });
  size_t size = 0;
  for (size_t b = 0; b < blocks; ++b) {
    std::memmove(slots.data() + size, slots.data() + b * kBlock, kept[b] * sizeof(graph::BuilderEdge));
    size += kept[b];
  }
  slots.resize(size);
}

// Moves every edge of `edges` to the run of its bucket, runs in ascending
// bucket order, without a second table: one count, then each misplaced edge
// swapped straight into the next free place of its own run (order within a
// run is left as it falls). Returns where each run starts, and one more.
template <class BucketOf>
std::vector<size_t> group_in_place(std::span<graph::BuilderEdge> edges, size_t buckets, BucketOf&& bucket_of) {
  std::vector<size_t> start(buckets + 1, 0);
  for (const graph::BuilderEdge& e : edges) ++start[bucket_of(e) + 1];
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<size_t> next(start.begin(), start.end() - 1);
  for (size_t b = 0; b < buckets; ++b) {
    for (size_t& at = next[b]; at < start[b + 1];) {
      graph::BuilderEdge& here = edges[at];
      const size_t own = bucket_of(here);
      if (own == b) {
        ++at;
        continue;
      }
      std::swap(here, edges[next[own]++]);
    }
  }
  return start;
}

// Sources split into at most 256 runs by their high bits, so that a pass
// over the edges keeps its write heads in the cache; each run is then grouped
// by its low bits on its own.
struct SourceSplit {
  unsigned low_bits = 0;
  size_t runs = 1;
  uint32_t low_mask = 0;

  explicit SourceSplit(size_t node_count) {
    while ((node_count - 1) >> low_bits >= 256) ++low_bits;
    runs = ((node_count - 1) >> low_bits) + 1;
    low_mask = (uint32_t{1} << low_bits) - 1;
  }
  size_t run_of(const graph::BuilderEdge& e) const { return e.source >> low_bits; }

  // Each run of `edges`, placed by run_starts, grouped by source over the pool.
  void group_runs(std::vector<graph::BuilderEdge>& edges, const std::vector<size_t>& run_starts) const {
    tbb::parallel_for(size_t{0}, runs, [&](size_t r) {
      std::span<graph::BuilderEdge> run(edges.data() + run_starts[r], run_starts[r + 1] - run_starts[r]);
      group_in_place(run, size_t{low_mask} + 1, [&](const graph::BuilderEdge& e) { return e.source & low_mask; });
    });
  }
};

// Groups the edges by source, in ascending order, in their own place.
void group_by_source(std::vector<graph::BuilderEdge>& edges, size_t node_count) {
  const SourceSplit split(node_count);
  split.group_runs(edges, group_in_place(edges, split.runs, [&](const graph::BuilderEdge& e) { return split.run_of(e); }));
}

// The edges grouped by source, in ascending order, in a table of their own
// size: every block of them is counted and then copied to its runs over the
// pool, which the swaps in place cannot be.
std::vector<graph::BuilderEdge> grouped_by_source(std::span<const graph::BuilderEdge> edges, size_t node_count) {
  const SourceSplit split(node_count);
  const size_t blocks = (edges.size() + kBlock - 1) / kBlock;
  auto block_of = [&](size_t b) { return edges.subspan(b * kBlock, std::min(kBlock, edges.size() - b * kBlock)); };
  std::vector<size_t> next(blocks * split.runs, 0);  // block-major: where the block's next edge of each run goes
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    for (const graph::BuilderEdge& e : block_of(b)) ++next[b * split.runs + split.run_of(e)];
  });
  std::vector<size_t> run_starts(split.runs + 1, 0);
  size_t placed = 0;
  for (size_t r = 0; r < split.runs; ++r) {
    run_starts[r] = placed;
    for (size_t b = 0; b < blocks; ++b) placed += std::exchange(next[b * split.runs + r], placed);
  }
  run_starts[split.runs] = placed;
  std::vector<graph::BuilderEdge> grouped = graph::pooled_table<graph::BuilderEdge>(edges.size());
  tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
    for (const graph::BuilderEdge& e : block_of(b)) grouped[next[b * split.runs + split.run_of(e)]++] = e;
  });
  split.group_runs(grouped, run_starts);
  return grouped;
}

}  // namespace

// One merge_in_order: each part's pairs in this map's numbers, grouped by
// shard, and what each shard wrote, left aside and added.
struct EdgeMap::Sharded {
  struct Shard {
    std::vector<Overwritten> written;
    std::vector<Deferred> deferred;
    std::vector<size_t> added;  // per part: pairs neither the map nor an earlier part held
  };
  size_t width = 0;                                // slots per shard
  std::vector<std::vector<graph::BuilderEdge>> pairs;  // part -> its pairs, shard by shard
  std::vector<std::vector<size_t>> starts;             // part -> shard -> its first pair; one more at the end
  std::vector<Shard> shards;
};

void EdgeMap::reserve(size_t pairs) {
  if (capacity_for(pairs) > slots_.size()) rehash(capacity_for(pairs));
}

size_t EdgeMap::id_slot(const types::FragmentId& id) const {
  const size_t mask = id_slots_.size() - 1;
  size_t at = static_cast<size_t>(id.hash) & mask;
  while (id_slots_[at] != 0) {
    const uint64_t slot = id_slots_[at];
    if ((slot >> 32) == id_tag(id) && ids_[static_cast<uint32_t>(slot) - 1] == id) return at;
    at = (at + 1) & mask;
  }
  return at;
}

std::optional<uint32_t> EdgeMap::find_number(const types::FragmentId& id) const {
  if (id_slots_.empty()) return std::nullopt;
  const uint64_t slot = id_slots_[id_slot(id)];
  if (slot == 0) return std::nullopt;
  return static_cast<uint32_t>(slot) - 1;
}

void EdgeMap::place_ids(size_t slot_count) {
  id_slots_.assign(slot_count, 0);
  const size_t mask = slot_count - 1;
  for (uint32_t number = 0; number < ids_.size(); ++number) {
    size_t at = static_cast<size_t>(ids_[number].hash) & mask;
    while (id_slots_[at] != 0) at = (at + 1) & mask;
    id_slots_[at] = (id_tag(ids_[number]) << 32) | (uint64_t{number} + 1);
  }
}

uint32_t EdgeMap::number_of(const types::FragmentId& id) {
  for (uint32_t recent : recent_)
    if (recent != kFree && ids_[recent] == id) return recent;
  if ((ids_.size() + 1) * 2 > id_slots_.size()) {
    if (numbered_below_ != 0) throw std::logic_error("naming identities in a map written by number");
    place_ids(std::max<size_t>(64, id_slots_.size() * 2));
  }
  const size_t at = id_slot(id);
  uint32_t number;
  if (id_slots_[at] != 0) {
    number = static_cast<uint32_t>(id_slots_[at]) - 1;
  } else {
    number = static_cast<uint32_t>(ids_.size());
    ids_.push_back(id);
    id_slots_[at] = (id_tag(id) << 32) | (uint64_t{number} + 1);
  }
  recent_[1] = recent_[0];
  recent_[0] = number;
  return number;
}

std::vector<uint32_t> EdgeMap::number_identities(std::span<const types::Fragment* const> fragments) {
  if (!ids_.empty() || size_ != 0) throw std::logic_error("numbering the identities of a map in use");
  size_t slot_count = 64;
  while ((fragments.size() + 1) * 2 > slot_count) slot_count *= 2;
  id_slots_.assign(slot_count, 0);
  ids_.reserve(fragments.size());
  std::vector<uint32_t> numbers(fragments.size());
  for (size_t i = 0; i < fragments.size(); ++i) {
    const types::FragmentId& id = fragments[i]->id;
    uint64_t& slot = id_slots_[id_slot(id)];
    if (slot == 0) {
      slot = (id_tag(id) << 32) | (uint64_t{ids_.size()} + 1);
      ids_.push_back(id);
    }
    numbers[i] = static_cast<uint32_t>(slot) - 1;
  }
  return numbers;
}

void EdgeMap::keep_larger_both_numbered(uint32_t a, uint32_t b, double forward, double reverse) {
  const size_t above = size_t{std::max(a, b)} + 1;
  if (ids_.empty())
    numbered_below_ = std::max(numbered_below_, above);
  else if (above > ids_.size())
    throw std::logic_error("an identity number this map did not give");
  keep_larger_numbers(a, b, forward);
  keep_larger_numbers(b, a, reverse);
}

size_t EdgeMap::home_slot(uint32_t source, uint32_t target) const {
  return slot_of(mixed((uint64_t{source} << 32) | target), slots_.size());
}

size_t EdgeMap::pair_slot(uint32_t source, uint32_t target) const {
  const size_t capacity = slots_.size();
  size_t at = home_slot(source, target);
  while (slots_[at].source != kFree && (slots_[at].source != source || slots_[at].target != target))
    if (++at == capacity) at = 0;
  return at;
}

void EdgeMap::rehash(size_t capacity) {
  std::vector<graph::BuilderEdge> old = std::move(slots_);
  slots_ = graph::pooled_table(capacity, graph::BuilderEdge{0.0, kFree, kFree});
  if (old.size() >= kPooledTableSlots) return place_over_pool(old);
  for (const graph::BuilderEdge& slot : old)
    if (slot.source != kFree) slots_[pair_slot(slot.source, slot.target)] = slot;
}

// Each shard of the new table takes, in old order, the pairs whose home is in
// it, probing no further than its own end; a pair that would is placed by
// this thread afterwards. Homes keep the order of the hashes at any size, so
// a shard's pairs sit in the old table from the old slot its first home
// scales to, through the end of the run of taken slots where its last one
// does (a run at the table's end goes on at its start). Only where a pair
// lands within a run of taken slots differs from placing them one by one,
// and nothing reads the table's order.
void EdgeMap::place_over_pool(const std::vector<graph::BuilderEdge>& old) {
  const size_t capacity = slots_.size(), old_capacity = old.size();
  const size_t shards = std::clamp<size_t>(capacity / kShardSlots, 1, kMaxShards);
  auto shard_begin = [&](size_t shard) { return capacity * shard / shards; };
  std::vector<std::vector<graph::BuilderEdge>> left(shards);
  tbb::parallel_for(size_t{0}, shards, [&](size_t shard) {
    const size_t begin = shard_begin(shard), end = shard_begin(shard + 1);
    auto place = [&](const graph::BuilderEdge& pair) {
      size_t at = home_slot(pair.source, pair.target);
      if (at < begin || at >= end) return;
      while (at < end && slots_[at].source != kFree) ++at;
      if (at == end)
        left[shard].push_back(pair);
      else
        slots_[at] = pair;
    };
    size_t from = scaled_slot(begin, capacity, old_capacity);
    const size_t to = std::min(old_capacity, scaled_slot(end, capacity, old_capacity) + 1);
    for (; from < to; ++from)
      if (old[from].source != kFree) place(old[from]);
    for (; from < old_capacity && old[from].source != kFree; ++from) place(old[from]);
    if (from == old_capacity)
      for (size_t at = 0; at < old_capacity && old[at].source != kFree; ++at) place(old[at]);
  });
  for (const std::vector<graph::BuilderEdge>& pairs : left)
    for (const graph::BuilderEdge& pair : pairs) slots_[pair_slot(pair.source, pair.target)] = pair;
}

graph::BuilderEdge& EdgeMap::slot_for(uint32_t source, uint32_t target) {
  if (slots_.empty()) rehash(kFirstCapacity);
  size_t at = pair_slot(source, target);
  if (slots_[at].source == kFree && (size_ + 1) * kLoadDenominator > slots_.size() * kLoadNumerator) {
    rehash(slots_.size() * 2);
    at = pair_slot(source, target);
  }
  return slots_[at];
}

void EdgeMap::keep_larger_numbers(uint32_t source, uint32_t target, double weight) {
  graph::BuilderEdge& slot = slot_for(source, target);
  if (slot.source != kFree) {
    if (weight > slot.weight) slot.weight = weight;
  } else if (weight > 0.0) {
    slot = {weight, source, target};
    ++size_;
  }
}

void EdgeMap::keep_larger(const types::FragmentId& source, const types::FragmentId& target, double weight) {
  const uint32_t s = number_of(source);
  keep_larger_numbers(s, number_of(target), weight);
}

void EdgeMap::keep_larger_both(const types::FragmentId& a, const types::FragmentId& b, double forward,
                               double reverse) {
  const uint32_t na = number_of(a), nb = number_of(b);
  keep_larger_numbers(na, nb, forward);
  keep_larger_numbers(nb, na, reverse);
}

void EdgeMap::insert(const types::FragmentId& source, const types::FragmentId& target, double weight) {
  const uint32_t s = number_of(source), t = number_of(target);
  graph::BuilderEdge& slot = slot_for(s, t);
  if (slot.source != kFree) return;
  slot = {weight, s, t};
  ++size_;
}

std::vector<uint32_t> EdgeMap::numbers_of(const EdgeMap& other) {
  std::vector<uint32_t> numbers;
  if (other.ids_.empty()) {
    if (other.numbered_below_ > ids_.size()) throw std::logic_error("merging pairs of identities this map lacks");
    return numbers;
  }
  numbers.reserve(other.ids_.size());
  for (const types::FragmentId& id : other.ids_) numbers.push_back(number_of(id));
  return numbers;
}

size_t EdgeMap::size() const {
  if (blocks_.empty()) return size_;
  size_t pairs = size_;
  for (const graph::PairBlocks::Block& block : blocks_)
    pairs += group_members(block.source_group).size() * group_members(block.target_group).size();
  // The listed pairs inside a block count once, found over the pool: a large
  // map's table holds millions of slots.
  return pairs - tbb::parallel_reduce(
                     tbb::blocked_range<size_t>(0, slots_.size(), kBlock), size_t{0},
                     [&](const tbb::blocked_range<size_t>& r, size_t inside) {
                       for (size_t i = r.begin(); i != r.end(); ++i)
                         inside += slots_[i].source != kFree && block_of(slots_[i].source, slots_[i].target) != nullptr;
                       return inside;
                     },
                     std::plus<>());
}

uint32_t EdgeMap::add_group(std::span<const types::FragmentId> members) {
  const uint32_t group = static_cast<uint32_t>(group_starts_.size() - 1);
  std::vector<uint32_t> numbers;
  numbers.reserve(members.size());
  for (const types::FragmentId& id : members) numbers.push_back(number_of(id));
  group_of_.resize(ids_.size(), 0);
  if (std::ranges::any_of(numbers, [&](uint32_t n) { return group_of_[n] != 0; }))
    throw std::logic_error("an identity in two edge groups");
  for (uint32_t number : numbers) {
    if (group_of_[number] != 0) continue;  // listed twice
    group_of_[number] = group + 1;
    group_members_.push_back(number);
  }
  group_starts_.push_back(static_cast<uint32_t>(group_members_.size()));
  return group;
}

void EdgeMap::link_groups(uint32_t from, uint32_t to, double weight) {
  if (std::max(from, to) + 1 >= group_starts_.size()) throw std::logic_error("no such edge group");
  if (!(weight > 0.0)) return;  // keep_larger stores no such weight
  auto [at, fresh] = block_at_.try_emplace((uint64_t{from} << 32) | to, static_cast<uint32_t>(blocks_.size()));
  if (fresh)
    blocks_.push_back({from, to, weight});
  else if (weight > blocks_[at->second].weight)
    blocks_[at->second].weight = weight;
}

const graph::PairBlocks::Block* EdgeMap::block_of(uint32_t source, uint32_t target) const {
  if (blocks_.empty() || std::max(source, target) >= group_of_.size()) return nullptr;
  const uint32_t from = group_of_[source], to = group_of_[target];
  if (from == 0 || to == 0) return nullptr;
  auto at = block_at_.find((uint64_t{from - 1} << 32) | (to - 1));
  return at == block_at_.end() ? nullptr : &blocks_[at->second];
}

bool EdgeMap::holds_listed(uint32_t source, uint32_t target) const {
  return !slots_.empty() && slots_[pair_slot(source, target)].source != kFree;
}

double EdgeMap::lifted(const graph::BuilderEdge& slot) const {
  const graph::PairBlocks::Block* block = block_of(slot.source, slot.target);
  return block != nullptr && block->weight > slot.weight ? block->weight : slot.weight;
}

void EdgeMap::merge(const EdgeMap& other) {
  if (other.has_blocks()) throw std::logic_error("merging an edge map with blocks");
  const std::vector<uint32_t> numbers = numbers_of(other);
  reserve(size_ + other.size_);
  for (const graph::BuilderEdge& pair : other.slots_) {
    if (pair.source == kFree) continue;
    const uint32_t source = renumbered(numbers, pair.source), target = renumbered(numbers, pair.target);
    graph::BuilderEdge& slot = slot_for(source, target);
    if (slot.source == kFree) {
      slot = {pair.weight, source, target};
      ++size_;
    } else if (pair.weight > slot.weight) {
      slot.weight = pair.weight;
    }
  }
}

bool EdgeMap::merge_in_order(std::span<const EdgeMap> parts, const std::function<bool(size_t, size_t)>& proceed) {
  if (has_blocks() || std::ranges::any_of(parts, &EdgeMap::has_blocks))
    throw std::logic_error("merging edge maps with blocks");
  const size_t ids_before = ids_.size();
  std::vector<std::vector<uint32_t>> numbers;
  numbers.reserve(parts.size());
  size_t incoming = 0;
  for (const EdgeMap& part : parts) {
    numbers.push_back(numbers_of(part));
    incoming += part.size_;
  }
  reserve(size_ + incoming);  // no growth while the shards write
  if (slots_.empty()) rehash(kFirstCapacity);
  Sharded work;
  const size_t shard_count = std::clamp<size_t>(slots_.size() / kShardSlots, 1, kMaxShards);
  work.width = (slots_.size() + shard_count - 1) / shard_count;
  work.pairs.resize(parts.size());
  work.starts.resize(parts.size());
  work.shards.resize(shard_count);
  tbb::parallel_for(size_t{0}, parts.size(), [&](size_t c) { group_by_shard(parts[c], numbers[c], work, c); });
  tbb::parallel_for(size_t{0}, shard_count, [&](size_t shard) { merge_shard(work, shard); });
  return settle_or_undo(parts, work, ids_before, proceed);
}

void EdgeMap::group_by_shard(const EdgeMap& part, std::span<const uint32_t> numbers, Sharded& work, size_t c) const {
  std::vector<size_t>& starts = work.starts[c];
  starts.assign(work.shards.size() + 1, 0);
  std::vector<uint32_t> shard_of;
  shard_of.reserve(part.size_);
  for (const graph::BuilderEdge& pair : part.slots_) {
    if (pair.source == kFree) continue;
    shard_of.push_back(static_cast<uint32_t>(
        home_slot(renumbered(numbers, pair.source), renumbered(numbers, pair.target)) / work.width));
    ++starts[shard_of.back() + 1];
  }
  for (size_t shard = 0; shard < work.shards.size(); ++shard) starts[shard + 1] += starts[shard];
  std::vector<size_t> next(starts.begin(), starts.end() - 1);
  std::vector<graph::BuilderEdge>& pairs = work.pairs[c];
  pairs.resize(shard_of.size());
  size_t k = 0;
  for (const graph::BuilderEdge& pair : part.slots_)
    if (pair.source != kFree)
      pairs[next[shard_of[k++]]++] = {pair.weight, renumbered(numbers, pair.source), renumbered(numbers, pair.target)};
}

// The shard's pairs of every part in order, each probed only within the
// shard's slots: no other shard reads or writes them meanwhile.
void EdgeMap::merge_shard(Sharded& work, size_t shard) {
  const size_t end = std::min(slots_.size(), (shard + 1) * work.width);
  Sharded::Shard& done = work.shards[shard];
  done.added.assign(work.pairs.size(), 0);
  // Each pair writes at most one slot: the undo record sized once.
  size_t incoming = 0;
  for (size_t c = 0; c < work.pairs.size(); ++c) incoming += work.starts[c][shard + 1] - work.starts[c][shard];
  done.written.reserve(incoming);
  for (size_t c = 0; c < work.pairs.size(); ++c) {
    for (size_t k = work.starts[c][shard]; k < work.starts[c][shard + 1]; ++k) {
      const graph::BuilderEdge& pair = work.pairs[c][k];
      size_t at = home_slot(pair.source, pair.target);
      while (at < end && slots_[at].source != kFree && (slots_[at].source != pair.source || slots_[at].target != pair.target))
        ++at;
      if (at == end) {
        done.deferred.push_back({c, pair});
      } else if (merge_into(slots_, at, slots_[at].source == kFree, pair, done.written)) {
        ++done.added[c];
      }
    }
  }
}

// Merges the pairs the shards left aside, then asks before each part with
// the size the map had there; a refusal puts every written slot back, in
// reverse, and merges the parts before it one by one.
bool EdgeMap::settle_or_undo(std::span<const EdgeMap> parts, Sharded& work, size_t ids_before,
                             const std::function<bool(size_t, size_t)>& proceed) {
  std::vector<size_t> added(parts.size(), 0);
  std::vector<Overwritten> late;
  for (Sharded::Shard& shard : work.shards) {
    for (size_t c = 0; c < parts.size(); ++c) added[c] += shard.added[c];
    for (const Deferred& d : shard.deferred) {
      const size_t at = pair_slot(d.pair.source, d.pair.target);
      if (merge_into(slots_, at, slots_[at].source == kFree, d.pair, late)) ++added[d.part];
    }
  }
  size_t size = size_;
  for (size_t c = 0; c < parts.size(); size += added[c++]) {
    if (proceed(c, size)) continue;
    for (auto it = late.rbegin(); it != late.rend(); ++it) slots_[it->slot] = it->before;
    for (Sharded::Shard& shard : work.shards)
      for (auto it = shard.written.rbegin(); it != shard.written.rend(); ++it) slots_[it->slot] = it->before;
    ids_.resize(ids_before);
    place_ids(id_slots_.size());
    recent_[0] = recent_[1] = kFree;
    for (size_t before = 0; before < c; ++before) merge(parts[before]);
    return false;
  }
  size_ = size;
  return true;
}

std::optional<double> EdgeMap::weight(const types::FragmentId& source, const types::FragmentId& target) const {
  std::optional<uint32_t> s = find_number(source), t = find_number(target);
  if (!s || !t) return std::nullopt;
  if (holds_listed(*s, *t)) return lifted(slots_[pair_slot(*s, *t)]);
  if (const graph::PairBlocks::Block* block = block_of(*s, *t)) return block->weight;
  return std::nullopt;
}

graph::PairBlocks EdgeMap::node_blocks(std::span<const uint32_t> node_of, uint64_t& listed_inside) {
  graph::PairBlocks out;
  listed_inside = 0;
  if (blocks_.empty()) return out;
  for (uint32_t group = 0; group + 1 < group_starts_.size(); ++group) {
    const size_t first = out.nodes.size();
    for (uint32_t member : group_members(group))
      if (node_of[member] != kNoNode) out.nodes.push_back(node_of[member]);
    std::sort(out.nodes.begin() + static_cast<std::ptrdiff_t>(first), out.nodes.end());
    out.group_starts.push_back(static_cast<uint32_t>(out.nodes.size()));
  }
  uint64_t pairs = 0;
  for (const graph::PairBlocks::Block& block : blocks_) {
    const uint64_t product = uint64_t{out.group(block.source_group).size()} * out.group(block.target_group).size();
    if (product == 0) continue;
    out.blocks.push_back(block);
    pairs += product;
  }
  // A listed pair inside a block is one pair of the builder, at the heavier weight.
  listed_inside = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, slots_.size(), kBlock), uint64_t{0},
      [&](const tbb::blocked_range<size_t>& r, uint64_t inside) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          graph::BuilderEdge& slot = slots_[i];
          if (slot.source == kFree) continue;
          const graph::PairBlocks::Block* block = block_of(slot.source, slot.target);
          if (block == nullptr) continue;
          if (block->weight > slot.weight) slot.weight = block->weight;
          inside += node_of[slot.source] != kNoNode && node_of[slot.target] != kNoNode;
        }
        return inside;
      },
      std::plus<>());
  out.pairs_beside_edges = pairs - listed_inside;
  return out;
}

graph::BuilderEdges EdgeMap::take_node_edges(std::span<const uint32_t> node_of, size_t node_count) && {
  if (node_of.size() < std::max<size_t>(ids_.size(), numbered_below_))
    throw std::logic_error("a node number missing for an identity");
  graph::BuilderEdges out;
  uint64_t listed_inside = 0;
  out.blocks = node_blocks(node_of, listed_inside);
  auto renumber = [&](const graph::BuilderEdge& slot, uint32_t& source, uint32_t& target) {
    if (slot.source == kFree) return false;
    source = node_of[slot.source], target = node_of[slot.target];
    return source != kNoNode && target != kNoNode;
  };
  // The edges are closed up in the table's own place: a large map is
  // reserved to its size, and its table is then most of their memory.
  std::vector<graph::BuilderEdge> edges = std::move(slots_);
  const bool roomy = size_ * 3 < edges.size() * 2;
  *this = EdgeMap();
  close_up(edges, renumber);
  if (edges.empty()) return out;
  // A table with room to spare is larger than a copy of its edges: they are
  // copied out grouped, over the pool, and held at their own size until damping.
  if (roomy) {
    out.edges = grouped_by_source(edges, node_count);
  } else {
    group_by_source(edges, node_count);
    out.edges = std::move(edges);
  }
  return out;
}

}  // namespace tavolin::edges
