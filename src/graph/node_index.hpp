// A node's number from its identity. A quarter of a million nodes put in a
// hash map one after another take longer than the pause between two polls,
// so the index is open addressing on the identities' own hashes, filled over
// the pool, then only read.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "types/fragment.hpp"

namespace tavolin::graph {

using NodeTable = std::vector<types::FragmentId>;  // node number -> identity

class NodeIndex {
 public:
  using Entry = std::pair<types::FragmentId, uint32_t>;  // identity, node number

  NodeIndex() = default;
  // Over a table that holds each identity once. `between_blocks` is called
  // after each block of nodes, on the thread that filled it.
  explicit NodeIndex(const NodeTable& nodes, const std::function<void()>& between_blocks = {});

  // The entry of `id`, or end() when it is no node.
  const Entry* find(const types::FragmentId& id) const;
  const Entry* end() const { return nullptr; }
  bool contains(const types::FragmentId& id) const { return find(id) != end(); }
  // The node number of `id`; std::out_of_range when it is no node.
  uint32_t at(const types::FragmentId& id) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;

  std::vector<Entry> entries_;   // in node order
  std::vector<uint32_t> slots_;  // an entry's number or kFree; a power of two long
};

}  // namespace tavolin::graph
