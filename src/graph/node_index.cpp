/*
 * Builds an open-addressing table in parallel, each thread claiming slots by compare-and-swap, and
 * answers lookups by walking the same linear probe from the hash until it meets a match or a free
 * slot.
 */
#include "graph/node_index.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <bit>
#include <stdexcept>

namespace tavolin::graph {
namespace {

constexpr size_t kBlock = 16384;

}  // namespace

NodeIndex::NodeIndex(const NodeTable& nodes, const std::function<void()>& between_blocks) {
  if (nodes.empty()) return;
  // At most half full, so that a miss ends after a probe or two.
  slots_.assign(std::bit_ceil(2 * nodes.size()), kFree);
  entries_.resize(nodes.size());
  const size_t mask = slots_.size() - 1;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, nodes.size(), kBlock), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t n = r.begin(); n != r.end(); ++n) {
      entries_[n] = {nodes[n], static_cast<uint32_t>(n)};
      for (size_t s = nodes[n].hash & mask;; s = (s + 1) & mask) {
        // Set anew for each probe, since a failed exchange overwrites it with the occupant's
        // number.
        uint32_t free = kFree;
        if (std::atomic_ref<uint32_t>(slots_[s]).compare_exchange_strong(free, static_cast<uint32_t>(n))) break;
      }
    }
    if (between_blocks) between_blocks();
  });
}

const NodeIndex::Entry* NodeIndex::find(const types::FragmentId& id) const {
  if (slots_.empty()) return end();
  const size_t mask = slots_.size() - 1;
  // With 3 nodes there are 8 slots and mask 7, so a probe wraps from 7 to 0; the slots left free
  // guarantee that a miss ends.
  for (size_t s = id.hash & mask; slots_[s] != kFree; s = (s + 1) & mask)
    if (entries_[slots_[s]].first == id) return &entries_[slots_[s]];
  return end();
}

uint32_t NodeIndex::at(const types::FragmentId& id) const {
  const Entry* entry = find(id);
  if (!entry) throw std::out_of_range("identity outside the node table");
  return entry->second;
}

}  // namespace tavolin::graph
