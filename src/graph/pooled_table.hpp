// Large tables made and read with the pool's help. A fresh table of tens of
// megabytes spent most of its making in the page faults of its first writes,
// one thread taking them all; faulted in side by side first, its pages are
// then only written. A check of every entry of one is asked over the pool too.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/memory.hpp"

namespace tavolin::graph {

// From this size on a table's pages are faulted in over the pool.
inline constexpr size_t kPooledTableBytes = size_t{4} << 20;

// `count` copies of `value`.
template <class T>
std::vector<T> pooled_table(size_t count, const T& value = T{}) {
  std::vector<T> table;
  const size_t bytes = count * sizeof(T);
  if (bytes >= kPooledTableBytes) {
    table.reserve(count);
    constexpr size_t kPiece = size_t{2} << 20;
    auto* memory = reinterpret_cast<char*>(table.data());
    tbb::parallel_for(size_t{0}, (bytes + kPiece - 1) / kPiece, [&](size_t piece) {
      platform::fault_in(memory + piece * kPiece, std::min(kPiece, bytes - piece * kPiece));
    });
  }
  table.assign(count, value);
  return table;
}

// Whether holds(i) is true for every i below count.
template <class Holds>
bool holds_for_all(size_t count, Holds&& holds) {
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, count, size_t{1} << 16), true,
      [&](const tbb::blocked_range<size_t>& r, bool all) {
        for (size_t i = r.begin(); all && i != r.end(); ++i) all = holds(i);
        return all;
      },
      [](bool a, bool b) { return a && b; });
}

}  // namespace tavolin::graph
