/*
 * Builds and searches sets of words packed into one block. Construction sizes the block from the
 * word count and total bytes, then appends each word: its bytes, its end offset and, in a free
 * slot, its position plus one, so that 0 means free. Copying and inserting go through the same
 * construction, as a block never grows in place.
 */
#include "types/identifier_set.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavolin::types {

namespace {

template <class Words>
size_t total_bytes(const Words& words) {
  size_t bytes = 0;
  for (const auto& w : words) bytes += w.size();
  return bytes;
}

template <class Words>
uint32_t word_count(const Words& words) {
  // The limit keeps the doubled, rounded-up slot count within 32 bits.
  if (words.size() >= UINT32_MAX / 4) throw std::length_error("identifier set too large");
  return static_cast<uint32_t>(words.size());
}

}  // namespace

IdentifierSet::IdentifierSet(uint32_t capacity, size_t bytes) : capacity_(capacity) {
  if (capacity == 0) return;
  // End offsets are 32-bit.
  if (bytes >= UINT32_MAX) throw std::length_error("identifier set too large");
  const size_t slots = slot_count(capacity);
  // Three words of 10 bytes take 3 ends, 8 slots and 3 units of bytes, 14 in all. Only the slots
  // need zeroing; ends and bytes are written before they are read.
  block_ = std::make_unique_for_overwrite<uint32_t[]>(capacity + slots + (bytes + 3) / 4);
  std::fill_n(this->slots(), slots, 0u);
}

template <class Words>
IdentifierSet IdentifierSet::distinct_of(const Words& words) {
  // Repeats are counted in the sizes, so dropped ones leave spare room.
  IdentifierSet set(word_count(words), total_bytes(words));
  for (const auto& w : words) {
    if (uint32_t* slot = set.free_slot_for(w, word_hash(w))) set.append(w, slot);
  }
  return set;
}

IdentifierSet::IdentifierSet(std::initializer_list<std::string_view> words)
    : IdentifierSet(std::span<const std::string_view>(words.begin(), words.size())) {}

IdentifierSet::IdentifierSet(std::span<const std::string_view> words) : IdentifierSet(distinct_of(words)) {}

IdentifierSet::IdentifierSet(std::span<const std::string> words) : IdentifierSet(distinct_of(words)) {}

// No comparison is made here: a repeated word would be stored twice, and a hash other than
// word_hash could make contains miss the word. There must be a hash for every word.
IdentifierSet IdentifierSet::of_distinct(std::span<const std::string_view> words, std::span<const uint64_t> hashes) {
  IdentifierSet set(word_count(words), total_bytes(words));
  for (size_t i = 0; i < words.size(); ++i) set.append(words[i], set.first_free_slot(hashes[i]));
  return set;
}

IdentifierSet::IdentifierSet(const IdentifierSet& other) : IdentifierSet(distinct_of(other.words())) {}

IdentifierSet& IdentifierSet::operator=(const IdentifierSet& other) {
  // The copy is finished before the move, so a throw leaves this set unchanged.
  if (this != &other) *this = IdentifierSet(other);
  return *this;
}

std::vector<std::string_view> IdentifierSet::words() const { return {begin(), end()}; }

uint32_t* IdentifierSet::free_slot_for(std::string_view word, uint64_t hash) const {
  const uint32_t mask = slot_count(capacity_) - 1;
  uint32_t* table = slots();
  // The slot count is a power of two, so the mask wraps the probe: with 8 slots, 7 is followed by
  // 0. At least half the slots stay free, which ends the loop.
  for (uint32_t i = static_cast<uint32_t>(hash) & mask;; i = (i + 1) & mask) {
    if (table[i] == 0) return table + i;
    if (word_at(ends(), bytes(), table[i] - 1) == word) return nullptr;
  }
}

uint32_t* IdentifierSet::first_free_slot(uint64_t hash) const {
  const uint32_t mask = slot_count(capacity_) - 1;
  uint32_t* table = slots();
  uint32_t i = static_cast<uint32_t>(hash) & mask;
  while (table[i] != 0) i = (i + 1) & mask;
  return table + i;
}

void IdentifierSet::append(std::string_view word, uint32_t* slot) {
  const uint32_t start = size_ == 0 ? 0 : ends()[size_ - 1];
  std::memcpy(bytes() + start, word.data(), word.size());
  ends()[size_] = start + static_cast<uint32_t>(word.size());
  *slot = ++size_;
}

bool IdentifierSet::contains(std::string_view word) const {
  // A set without capacity has no slots to probe.
  return capacity_ != 0 && free_slot_for(word, word_hash(word)) == nullptr;
}

bool IdentifierSet::insert(std::string_view word) {
  if (contains(word)) return false;
  // These views point into the current block, which is released only once the new one is built.
  std::vector<std::string_view> grown = words();
  grown.push_back(word);
  *this = distinct_of(grown);
  return true;
}

bool IdentifierSet::operator==(const IdentifierSet& other) const {
  // Words are distinct, so with equal sizes checking one direction is enough.
  return size_ == other.size_ && std::all_of(begin(), end(), [&](std::string_view w) { return other.contains(w); });
}

}  // namespace tavolin::types
