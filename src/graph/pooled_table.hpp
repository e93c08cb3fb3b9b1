// Large tables made and read with the pool's help. A fresh table of tens of
// megabytes spent most of its making in the page faults of its first writes,
// one thread taking them all; faulted in side by side first, its pages are
// then only written. A check of every entry of one is asked over the pool too,
// and a long list is moved onto the end of another over it.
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

// The pages of [memory, memory + bytes) faulted in over the pool, their bytes untouched.
inline void fault_in_over_pool(char* memory, size_t bytes) {
  constexpr size_t kPiece = size_t{2} << 20;
  tbb::parallel_for(size_t{0}, (bytes + kPiece - 1) / kPiece, [&](size_t piece) {
    platform::fault_in(memory + piece * kPiece, std::min(kPiece, bytes - piece * kPiece));
  });
}

// `count` copies of `value`.
template <class T>
std::vector<T> pooled_table(size_t count, const T& value = T{}) {
  std::vector<T> table;
  const size_t bytes = count * sizeof(T);
  if (bytes >= kPooledTableBytes) {
    table.reserve(count);
    fault_in_over_pool(reinterpret_cast<char*>(table.data()), bytes);
  }
  table.assign(count, value);
  return table;
}

// `from` moved onto the end of `to` over the pool: a large tree's fragments
// moved one by one held up the end of a stopped run on one thread.
template <class T>
void append_moved(std::vector<T>& to, std::vector<T> from) {
  const size_t first = to.size();
  if (to.capacity() < first + from.size()) {
    to.reserve(first + from.size());
    if (from.size() * sizeof(T) >= kPooledTableBytes)
      fault_in_over_pool(reinterpret_cast<char*>(to.data() + first), from.size() * sizeof(T));
  }
  to.resize(first + from.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, from.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
    std::move(from.begin() + r.begin(), from.begin() + r.end(), to.begin() + first + r.begin());
  });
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
