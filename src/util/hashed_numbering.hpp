// Keys numbered from 0 in the order first added, by open addressing over
// hashes their caller gives: the edge builders look up many names that
// nothing defines, and a miss here costs about one probe. TextNumbering is
// the same table over whole-text hashes, for callers that have no hash of
// their own.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/hash_mix.hpp"

namespace tavolin::util {

template <class Key, class Hash>
class HashedNumbering {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The key's number and whether the key is new (its number is then the
  // count before). The key is stored, made from `key`, only when new.
  template <class K>
  std::pair<uint32_t, bool> add(K&& key, Hash hash) {
    if ((keys_.size() + 1) * 2 > slots_.size()) rehash(std::max<size_t>(64, slots_.size() * 2));
    Slot& slot = slots_[probe(std::string_view(key), hash)];
    if (slot.number != 0) return {slot.number - 1, false};
    keys_.emplace_back(std::forward<K>(key));
    slot = {hash, static_cast<uint32_t>(keys_.size())};
    return {slot.number - 1, true};
  }
  // The key's number, or kNone.
  uint32_t find(std::string_view key, Hash hash) const {
    if (slots_.empty()) return kNone;
    const uint32_t number = slots_[probe(key, hash)].number;
    return number == 0 ? kNone : number - 1;
  }
  size_t size() const { return keys_.size(); }
  // The key numbered `number`, which add gave.
  const Key& key(uint32_t number) const { return keys_[number]; }
  // Room for this many more keys without growing.
  void reserve(size_t more) {
    const size_t slots = std::bit_ceil(std::max<size_t>(64, (keys_.size() + more + 1) * 2));
    if (slots > slots_.size()) rehash(slots);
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
  void rehash(size_t slot_count) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slot_count, Slot{});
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

// Texts numbered from 0 in the order first added, each found by its whole
// text's hash (util::text_hash).
class TextNumbering {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t add(std::string_view text) { return add(text, text_hash(text)); }
  // `hash` is text_hash(text), taken before.
  uint32_t add(std::string_view text, uint64_t hash) { return table_.add(text, static_cast<uint32_t>(hash)).first; }
  // The text's number, or kNone.
  uint32_t find(std::string_view text) const { return table_.find(text, static_cast<uint32_t>(text_hash(text))); }
  // The text numbered `number`, which add gave.
  std::string_view text(uint32_t number) const { return table_.key(number); }
  size_t size() const { return table_.size(); }
  // Room for this many more texts without growing.
  void reserve(size_t more) { table_.reserve(more); }

 private:
  HashedNumbering<std::string, uint32_t> table_;
};

}  // namespace tavolin::util
