// Keys numbered from 0 in the order first added, by open addressing over
// hashes their caller gives: the edge builders look up many names that
// nothing defines, and a miss here costs about one probe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tavolin::util {

template <class Key, class Hash>
class HashedNumbering {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The key's number and whether the key is new (its number is then the count before).
  std::pair<uint32_t, bool> add(Key key, Hash hash) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    Slot& slot = slots_[probe(key, hash)];
    if (slot.number != 0) return {slot.number - 1, false};
    keys_.push_back(std::move(key));
    slot = {hash, static_cast<uint32_t>(keys_.size())};
    return {slot.number - 1, true};
  }
  // The key's number, or kNone.
  uint32_t find(std::string_view key, Hash hash) const {
    if (slots_.empty()) return kNone;
    const uint32_t number = slots_[probe(key, hash)].number;
    return number == 0 ? kNone : number - 1;
  }

 private:
  struct Slot {
    Hash hash = 0;
    uint32_t number = 0;  // the key's number + 1; 0 for a free slot
  };
  // The key's slot, or the free slot where it would go.
  size_t probe(std::string_view key, Hash hash) const {
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>(hash) & mask;
    while (slots_[at].number != 0 && (slots_[at].hash != hash || keys_[slots_[at].number - 1] != key))
      at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == 0) continue;
      size_t at = static_cast<size_t>(slot.hash) & mask;
      while (slots_[at].number != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;  // at most half full
  std::vector<Key> keys_;
};

}  // namespace tavolin::util
