// IdentifierSet: the distinct identifier-like words of one fragment. Every
// fragment of a repository carries one, dozens of words each, so the words
// share one block (their ends, a small open-addressing index, then their
// bytes) instead of a heap node per word. Words iterate in the order added.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/word_numbering.hpp"

namespace tavolin::types {

// A quick hash of a word: its first and last eight bytes and its length.
inline uint64_t word_hash(std::string_view w) { return util::WordKey::of(w).hash(); }

class IdentifierSet {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    iterator() = default;
    iterator(const uint32_t* ends, const char* bytes, uint32_t at) : ends_(ends), bytes_(bytes), at_(at) {}
    std::string_view operator*() const { return word_at(ends_, bytes_, at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    const uint32_t* ends_ = nullptr;
    const char* bytes_ = nullptr;
    uint32_t at_ = 0;
  };
  using const_iterator = iterator;
  using value_type = std::string_view;
  using size_type = size_t;

  IdentifierSet() = default;
  // Repeats are dropped; the first of each word keeps its place.
  IdentifierSet(std::initializer_list<std::string_view> words);
  explicit IdentifierSet(std::span<const std::string_view> words);
  explicit IdentifierSet(std::span<const std::string> words);
  // Words known to be distinct, in their order, with their word_hash: the
  // identifier walk's result, which hashed them already.
  static IdentifierSet of_distinct(std::span<const std::string_view> words, std::span<const uint64_t> hashes);

  IdentifierSet(const IdentifierSet& other);
  IdentifierSet& operator=(const IdentifierSet& other);
  IdentifierSet(IdentifierSet&&) noexcept = default;
  IdentifierSet& operator=(IdentifierSet&&) noexcept = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(std::string_view word) const;
  size_t count(std::string_view word) const { return contains(word) ? 1 : 0; }
  // Adds the word unless present; rebuilds the block, so for a few words only.
  bool insert(std::string_view word);

  iterator begin() const { return {ends(), bytes(), 0}; }
  iterator end() const { return {ends(), bytes(), size_}; }

  // Same words, whatever their order.
  bool operator==(const IdentifierSet& other) const;

 private:
  // Room for `capacity` words of `bytes` bytes in all, no word yet.
  IdentifierSet(uint32_t capacity, size_t bytes);
  template <class Words>
  static IdentifierSet distinct_of(const Words& words);
  std::vector<std::string_view> words() const;

  // At most half full, so a probe for an absent word ends soon.
  static uint32_t slot_count(uint32_t capacity) { return capacity == 0 ? 0 : std::bit_ceil(capacity * 2); }
  static std::string_view word_at(const uint32_t* ends, const char* bytes, uint32_t at) {
    const uint32_t start = at == 0 ? 0 : ends[at - 1];
    return {bytes + start, ends[at] - start};
  }
  uint32_t* ends() const { return block_.get(); }
  uint32_t* slots() const { return block_.get() + capacity_; }
  char* bytes() const { return reinterpret_cast<char*>(block_.get() + capacity_ + slot_count(capacity_)); }
  // The free slot the word would take, or nothing when it is present.
  uint32_t* free_slot_for(std::string_view word, uint64_t hash) const;
  // The first free slot from the hash's place on, for a word known absent.
  uint32_t* first_free_slot(uint64_t hash) const;
  void append(std::string_view word, uint32_t* slot);

  std::unique_ptr<uint32_t[]> block_;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;  // words the block has room for
};

}  // namespace tavolin::types
