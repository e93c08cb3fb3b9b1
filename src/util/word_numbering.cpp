/*
 * Adds words to an open-addressing table with linear probing, doubled before it would pass half
 * full, so that a probe for a missing word ends at a free slot.
 */
#include "util/word_numbering.hpp"

#include <algorithm>

namespace tavolin::util {

std::pair<uint32_t, bool> WordNumbering::add(std::string_view word, const WordKey& key, uint64_t hash) {
  // Growth comes before the probe, since rehash moves the slots: an add with 32 words held takes
  // 64 slots to 128.
  if ((words_.size() + 1) * 2 > slots_.size()) rehash(std::max<size_t>(64, slots_.size() * 2));
  Slot& slot = slots_[probe(key, hash, [&](std::string_view numbered) { return numbered == word; })];
  if (slot.number != 0) return {slot.number - 1, false};
  words_.push_back(word);
  slot = {key.head, key.tail, key.size, static_cast<uint32_t>(words_.size())};
  return {slot.number - 1, true};
}

void WordNumbering::rehash(size_t slot_count) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slot_count, Slot{});
  const size_t mask = slot_count - 1;
  for (const Slot& slot : old) {
    if (slot.number == 0) continue;
    size_t at = static_cast<size_t>(head_tail_hash(slot.head, slot.tail, slot.size)) & mask;
    while (slots_[at].number != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

}  // namespace tavolin::util
