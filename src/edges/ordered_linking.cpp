#include "edges/ordered_linking.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace tavolin::edges {
namespace {

// Room for the whole build, with half again to spare: the chunks still to
// come foreseen at the rate of all chunks so far. The forecast is renewed
// every wave, so that a rate that rises grows the table while it is small,
// not in the last waves, where the rehash of a full table on the merging
// thread took as long as three waves' merges. With a quarter to spare, the
// Python map's light first waves still made it grow once more, holding the
// old table and the new at once.
void reserve_ahead(EdgeMap& map, size_t& reserved, size_t incoming, size_t seen_chunks, size_t later_chunks) {
  const size_t so_far = map.size() + incoming;
  const size_t foreseen = so_far + so_far * later_chunks / seen_chunks;
  if (foreseen <= reserved) return;
  reserved = foreseen + foreseen / 2;
  map.reserve(reserved);
}

// The table is sized from the first chunks instead of doubling its way up.
bool link_serially(size_t count, uint64_t period, base::ContributionPoll& poll, const LinkRange& link, EdgeMap& map,
                   size_t reserved, std::source_location site) {
  const size_t chunks = (count + period - 1) / period;
  constexpr size_t kSampledChunks = 4;
  for (size_t c = 0; c < chunks; ++c) {
    const size_t begin = c * period;
    if (c != 0 && !poll.keep_going(begin, period, map.size(), site)) return false;
    if (c == kSampledChunks && map.size() > reserved / 2) {
      const size_t foreseen = map.size() * chunks / c;
      map.reserve(foreseen + foreseen / 4);
    }
    link(begin, std::min(count, begin + period), map);
  }
  return true;
}

}  // namespace

bool link_in_order(size_t count, uint64_t period, base::ContributionPoll& poll, const LinkRange& link, EdgeMap& map,
                   size_t reserved, std::source_location site) {
  if (period == 0) period = 1;
  const size_t threads = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const size_t chunks = (count + period - 1) / period;
  if (threads == 1 || chunks < 2) return link_serially(count, period, poll, link, map, reserved, site);
  const size_t wave = 4 * threads;
  // Each part made room for as many pairs as the largest of the last merged
  // wave held: parts of one build are alike, and one grown from the smallest
  // table placed its pairs again at every doubling.
  auto fill = [&](size_t first, std::vector<EdgeMap>& parts, size_t room) {
    tbb::parallel_for(size_t{0}, std::min(wave, chunks - first), [&](size_t c) {
      const size_t begin = (first + c) * period;
      if (room != 0) parts[c].reserve(room);
      link(begin, std::min(count, begin + period), parts[c]);
    });
  };
  std::vector<EdgeMap> filling(wave), merging(wave);
  bool whole = true;
  tbb::this_task_arena::isolate([&] {
    fill(0, filling, 0);
    for (size_t first = 0; first < chunks && whole; first += wave) {
      std::swap(filling, merging);
      const std::span<const EdgeMap> parts(merging.data(), std::min(wave, chunks - first));
      size_t incoming = 0, room = 0;
      for (const EdgeMap& part : parts) {
        incoming += part.size();
        room = std::max(room, part.size());
      }
      tbb::task_group next;
      if (first + wave < chunks) next.run([&, room] { fill(first + wave, filling, room); });
      reserve_ahead(map, reserved, incoming, first + parts.size(), chunks - first - parts.size());
      whole = map.merge_in_order(parts, [&](size_t c, size_t size) {
        const size_t chunk = first + c;
        return chunk == 0 || poll.keep_going(chunk * period, size, site);
      });
      for (EdgeMap& part : merging) part = EdgeMap();
      next.wait();
    }
  });
  return whole;
}

}  // namespace tavolin::edges
