// Linking many fragments into one edge map on all cores while the budget polls
// see exactly what a serial loop would show them: before every period-th
// fragment, the map holding the links of the fragments before it, and the
// build stopping there when a poll says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>

#include "edges/base.hpp"
#include "edges/edge_map.hpp"

namespace tavolin::edges {

// Writes the links of items [begin, end) into a map, in item order.
using LinkRange = std::function<void(size_t begin, size_t end, EdgeMap& map)>;

// The links of items 0..count into `map` (room for `reserved` pairs already
// made), as link(0, count, map) would write them, with poll.keep_going(i,
// size) asked before every item i > 0 that is a multiple of `period`; false
// when a poll stopped it, the map then holding the items before that one.
// On one thread the items are linked straight into the map; on more, waves
// of `period`-item chunks are linked into maps of their own while the wave
// before is merged in order.
// Its polls name the caller's site to the poll watch.
bool link_in_order(size_t count, uint64_t period, base::ContributionPoll& poll, const LinkRange& link, EdgeMap& map,
                   size_t reserved = 0, std::source_location site = std::source_location::current());

}  // namespace tavolin::edges
