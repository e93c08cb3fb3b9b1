// One document's terms with their counts, held in three blocks: the term
// bytes in one text, the entries in one array and an open-addressing index
// over them. A warm request makes one per cached record, tens of thousands
// of them, and a hash map's node and string per term were most of its cost.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavolin::token_corpus {

class TermTable {
  struct Entry {
    uint32_t offset;
    uint32_t size;
    uint32_t count;
    uint32_t hash;  // the low half of the term's hash: it places the entry and turns away most other terms
  };

 public:
  // Visits (term, count) in the order the terms were first added.
  class Iterator {
   public:
    using value_type = std::pair<std::string_view, uint32_t>;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const TermTable* table, size_t index) : table_(table), index_(index) {}
    value_type operator*() const { return table_->entry_at(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const TermTable* table_ = nullptr;
    size_t index_ = 0;
  };

  // Room for `terms` distinct terms of `bytes` bytes in all.
  void reserve(size_t terms, size_t bytes);
  // Adds n to the term's count (modulo 2^32), entering it when new.
  void add(std::string_view term, uint32_t n);
  // Sets the term's count, entering it when new.
  void assign(std::string_view term, uint32_t n);

  bool contains(std::string_view term) const { return slot_of(term) != kNoEntry; }
  // The term's count; nothing for a term not entered.
  std::optional<uint32_t> find(std::string_view term) const;
  size_t size() const { return entries_.size(); }
  // The distinct terms' bytes in all.
  size_t bytes() const { return text_.size(); }
  bool empty() const { return entries_.empty(); }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, entries_.size()}; }

 private:
  static constexpr uint32_t kNoEntry = UINT32_MAX;

  std::pair<std::string_view, uint32_t> entry_at(size_t index) const;
  std::string_view term_of(const Entry& entry) const { return {text_.data() + entry.offset, entry.size}; }
  // The entry index of the term, or kNoEntry.
  uint32_t slot_of(std::string_view term) const;
  // The count of the term, entered with 0 when new.
  uint32_t& count_slot(std::string_view term);
  void grow_index(size_t capacity);

  std::string text_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // entry numbers, kNoEntry for a free slot; a power of two long
};

static_assert(std::forward_iterator<TermTable::Iterator>);

}  // namespace tavolin::token_corpus
