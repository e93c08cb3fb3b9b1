// The process's memory figures, for stage reports and benchmarks.
#pragma once

#include <cstdint>

namespace tavolin::platform {

// Peak resident set size of this process so far (or since the last
// reset_peak_rss), in bytes (0 when unknown).
uint64_t peak_rss_bytes();

// Resident set size now, in bytes (0 when unknown).
uint64_t resident_bytes();

// A hint that a large table read at random is best backed by huge pages;
// `memory` is aligned to 2 MiB and `bytes` a multiple of it. Where the system
// has no such pages nothing changes.
void advise_huge_pages(void* memory, uint64_t bytes);

// Faults in the pages of allocated memory ahead of their first writes, where
// the system can; the contents are unchanged.
void fault_in(void* memory, uint64_t bytes);

// The process's address-space limit in bytes (UINT64_MAX when there is none).
uint64_t address_space_limit();

// The address space the process has mapped now, in bytes (0 when unknown).
uint64_t mapped_bytes();

// Address space set aside without memory behind it (`bytes` a multiple of the
// page size); nullptr where the system refuses. Nothing may touch it until
// made usable.
void* reserve_address_space(uint64_t bytes);

// Puts zeroed memory behind part of a reservation; false where the system refuses.
bool make_usable(void* memory, uint64_t bytes);

// Takes the memory back from part of a reservation, which may be made usable again.
void make_unusable(void* memory, uint64_t bytes);

// Starts the peak over from the present size, so that one stage's own peak
// can be read; false where the system cannot.
bool reset_peak_rss();

}  // namespace tavolin::platform
