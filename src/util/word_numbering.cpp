#include "util/word_numbering.hpp"

#include <algorithm>

namespace tavolin::util {

std::pair<uint32_t, bool> WordNumbering::add(std::string_view word, const WordKey& key, uint64_t hash) {
  if ((words_.size() + 1) * 2 > slots_.size()) rehash(std::max<size_t>(64, slots_.size() * 2));
  Slot& slot = slots_[probe(word, key, hash)];
  if (slot.number != 0) return {slot.number - 1, false};
  words_.push_back(word);
  slot = {key.head, key.tail, key.size, static_cast<uint32_t>(words_.size())};
  return {slot.number - 1, true};
}

uint32_t WordNumbering::find(std::string_view word) const {
  if (slots_.empty()) return kNone;
  const WordKey key = WordKey::of(word);
  const uint32_t number = slots_[probe(word, key, key.hash())].number;
  return number == 0 ? kNone : number - 1;
}

size_t WordNumbering::probe(std::string_view word, const WordKey& key, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.number == 0) return at;
    if (slot.holds(key) && (key.is_whole() || words_[slot.number - 1] == word)) return at;
  }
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
