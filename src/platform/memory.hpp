// The process's memory high-water mark, for stage reports and benchmarks.
#pragma once

#include <cstdint>

namespace tavolin::platform {

// Peak resident set size of this process so far, in bytes (0 when unknown).
uint64_t peak_rss_bytes();

}  // namespace tavolin::platform
