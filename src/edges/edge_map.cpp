#include "edges/edge_map.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>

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

size_t capacity_for(size_t pairs) { return std::max(kFirstCapacity, pairs * kLoadDenominator / kLoadNumerator + 1); }

uint64_t id_tag(const types::FragmentId& id) { return id.hash >> 32; }

}  // namespace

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

void EdgeMap::grow_ids() {
  std::vector<uint64_t> old = std::move(id_slots_);
  id_slots_.assign(std::max<size_t>(64, old.size() * 2), 0);
  const size_t mask = id_slots_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t at = static_cast<size_t>(ids_[static_cast<uint32_t>(slot) - 1].hash) & mask;
    while (id_slots_[at] != 0) at = (at + 1) & mask;
    id_slots_[at] = slot;
  }
}

uint32_t EdgeMap::number_of(const types::FragmentId& id) {
  for (uint32_t recent : recent_)
    if (recent != kFree && ids_[recent] == id) return recent;
  if ((ids_.size() + 1) * 2 > id_slots_.size()) grow_ids();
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

size_t EdgeMap::pair_slot(uint32_t source, uint32_t target) const {
  const size_t capacity = slots_.size();
  size_t at = slot_of(mixed((uint64_t{source} << 32) | target), capacity);
  while (slots_[at].source != kFree && (slots_[at].source != source || slots_[at].target != target))
    if (++at == capacity) at = 0;
  return at;
}

void EdgeMap::rehash(size_t capacity) {
  std::vector<graph::BuilderEdge> old = std::move(slots_);
  slots_.assign(capacity, graph::BuilderEdge{0.0, kFree, kFree});
  for (const graph::BuilderEdge& slot : old)
    if (slot.source != kFree) slots_[pair_slot(slot.source, slot.target)] = slot;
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

void EdgeMap::merge(const EdgeMap& other) {
  std::vector<uint32_t> numbers;
  numbers.reserve(other.ids_.size());
  for (const types::FragmentId& id : other.ids_) numbers.push_back(number_of(id));
  reserve(size_ + other.size_);
  for (const graph::BuilderEdge& pair : other.slots_) {
    if (pair.source == kFree) continue;
    graph::BuilderEdge& slot = slot_for(numbers[pair.source], numbers[pair.target]);
    if (slot.source == kFree) {
      slot = {pair.weight, numbers[pair.source], numbers[pair.target]};
      ++size_;
    } else if (pair.weight > slot.weight) {
      slot.weight = pair.weight;
    }
  }
}

std::optional<double> EdgeMap::weight(const types::FragmentId& source, const types::FragmentId& target) const {
  std::optional<uint32_t> s = find_number(source), t = find_number(target);
  if (!s || !t || slots_.empty()) return std::nullopt;
  const graph::BuilderEdge& slot = slots_[pair_slot(*s, *t)];
  if (slot.source == kFree) return std::nullopt;
  return slot.weight;
}

std::vector<graph::BuilderEdge> EdgeMap::take_node_edges(std::span<const uint32_t> node_of, size_t node_count) && {
  auto nodes_of = [&](const graph::BuilderEdge& slot, uint32_t& source, uint32_t& target) {
    if (slot.source == kFree) return false;
    source = node_of[slot.source], target = node_of[slot.target];
    return source != kNoNode && target != kNoNode;
  };
  uint32_t source, target;
  if (size_ * 3 >= slots_.size() * 2) {
    // A full table (a large map is reserved to its size) is most of the
    // memory the edges need: they are closed up and sorted in its place.
    std::vector<graph::BuilderEdge> edges = std::move(slots_);
    *this = EdgeMap();
    size_t kept = 0;
    for (const graph::BuilderEdge& slot : edges)
      if (nodes_of(slot, source, target)) edges[kept++] = {slot.weight, source, target};
    edges.resize(kept);
    tbb::parallel_sort(edges.begin(), edges.end(), [](const graph::BuilderEdge& a, const graph::BuilderEdge& b) {
      return a.source != b.source ? a.source < b.source : a.target < b.target;
    });
    return edges;
  }
  std::vector<size_t> next(node_count + 1, 0);
  for (const graph::BuilderEdge& slot : slots_)
    if (nodes_of(slot, source, target)) ++next[source + 1];
  for (size_t s = 0; s < node_count; ++s) next[s + 1] += next[s];
  std::vector<graph::BuilderEdge> edges(next[node_count]);
  for (const graph::BuilderEdge& slot : slots_)
    if (nodes_of(slot, source, target)) edges[next[source]++] = {slot.weight, source, target};
  *this = EdgeMap();
  return edges;
}

}  // namespace tavolin::edges
