// Words numbered from 0 in the order first added, for builders that count
// millions of word occurrences. A word of at most 16 bytes is exactly its
// first eight bytes, its next (up to) eight and its length, so the table
// holds those beside each number and finds such a word without reading its
// bytes again; only longer words, whose middle those leave out, are compared
// byte by byte once the three agree. The words are held as views: their bytes
// must outlive the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "util/hash_mix.hpp"

namespace tavolin::util {

// A word's first eight bytes, its next (up to) eight past those (its last
// eight when longer than 16), and its length, each little-endian and zero
// past the word.
struct WordKey {
  uint64_t head, tail;
  uint32_t size;

  static WordKey of(std::string_view w) {
    WordKey key{};
    const size_t n = w.size();
    std::memcpy(&key.head, w.data(), n < 8 ? n : 8);
    const size_t tail_len = n > 16 ? 8 : (n > 8 ? n - 8 : 0);
    if (tail_len > 0) std::memcpy(&key.tail, w.data() + n - tail_len, tail_len);
    key.size = static_cast<uint32_t>(n);
    return key;
  }
  uint64_t hash() const { return head_tail_hash(head, tail, size); }
  // Whether the key alone decides equality with another word's key.
  bool is_whole() const { return size <= 16; }
  bool operator==(const WordKey&) const = default;
};

class WordNumbering {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The word's number and whether it is new (its number is then the count
  // before); `key` is WordKey::of(word) and `hash` its hash().
  std::pair<uint32_t, bool> add(std::string_view word, const WordKey& key, uint64_t hash);
  // The number of the word whose key is `key` (`hash` its hash()), or kNone.
  // A key that is not whole leaves bytes out, so then `same(word)` decides
  // whether a numbered word with that key is the one sought.
  template <class Same>
  uint32_t find(const WordKey& key, uint64_t hash, Same&& same) const {
    if (slots_.empty()) return kNone;
    const uint32_t number = slots_[probe(key, hash, same)].number;
    return number == 0 ? kNone : number - 1;
  }
  size_t size() const { return words_.size(); }

 private:
  // A key and its number side by side, in 24 bytes.
  struct Slot {
    uint64_t head = 0;
    uint64_t tail = 0;
    uint32_t size = 0;
    uint32_t number = 0;  // the word's number + 1; 0 for a free slot
    bool holds(const WordKey& key) const { return head == key.head && tail == key.tail && size == key.size; }
  };
  // The slot of the word `same` picks among those with the key, or the free
  // slot where it would go.
  template <class Same>
  size_t probe(const WordKey& key, uint64_t hash, Same&& same) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.number == 0) return at;
      if (slot.holds(key) && (key.is_whole() || same(words_[slot.number - 1]))) return at;
    }
  }
  void rehash(size_t slot_count);

  std::vector<Slot> slots_;  // a power of two, at most half full
  std::vector<std::string_view> words_;
};

}  // namespace tavolin::util
