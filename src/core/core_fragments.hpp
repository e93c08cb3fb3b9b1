// Core fragments: the fragments the change itself touches, found once per
// request. Seeds, seed weights, excerpts and the selection all key on them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pipeline/request/changed_range.hpp"
#include "types/fragment.hpp"

namespace tavolin::core {

// The new-side lines a range stands for: new_start .. new_start + new_count - 1,
// or for a pure deletion the single line where the text was (line 1 when the
// deletion is at the top of the file).
struct ChangedLines {
  uint32_t first = 0;
  uint32_t last = 0;
};
ChangedLines changed_lines(const pipeline::ChangedRange& range);

// Classes, structs and interfaces: the kinds that enclose a changed member.
bool is_container_kind(types::FragmentKind kind);

// Per range, the fragment that best contains it, else every fragment it
// overlaps, else its nearest neighbour on each side; then the classes,
// structs and interfaces that enclose a chosen fragment. Never fails.
types::FragmentIdSet core_fragments(std::span<const pipeline::ChangedRange> ranges,
                                    std::span<const types::Fragment> fragments);

}  // namespace tavolin::core
