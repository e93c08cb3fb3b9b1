// One document's terms with their counts, held in three blocks: the term
// bytes in one text, the entries in one array and an open-addressing index
// over them. A warm request makes one per cached record, tens of thousands
// of them, and a hash map's node and string per term were most of its cost.
// A table may also lie in bytes read from disk, its three blocks written
// there as it held them (`append_layout`): it is then read in place, the
// bytes shared by every table that lies in them, and copied out only when
// a term is added.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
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
  static_assert(sizeof(Entry) == 16, "an entry's layout is its four words");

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
  size_t size() const { return laid_ ? laid_entries_ : entries_.size(); }
  // The distinct terms' bytes in all.
  size_t bytes() const { return text().size(); }
  bool empty() const { return size() == 0; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // The table's blocks as they lie: the entry count, the index and text
  // lengths, the entries, the index and the text.
  void append_layout(std::string& out) const;
  size_t layout_bytes() const;
  // The table that lies in `bytes` from `at` on (which moves past it), read
  // in place; nothing when those bytes are not a whole layout of a table
  // of distinct terms, each entry where its hash places it.
  static std::optional<TermTable> from_layout(std::shared_ptr<const std::string> bytes, size_t& at);

 private:
  static constexpr uint32_t kNoEntry = UINT32_MAX;

  std::string_view text() const { return laid_ ? laid_text_ : std::string_view(text_); }
  Entry entry(size_t index) const;
  uint32_t index_slot(size_t slot) const;
  size_t index_size() const { return laid_ ? laid_index_size_ : index_.size(); }
  std::pair<std::string_view, uint32_t> entry_at(size_t index) const;
  std::string_view term_of(const Entry& entry) const { return text().substr(entry.offset, entry.size); }
  // The entry index of the term, or kNoEntry.
  uint32_t slot_of(std::string_view term) const;
  // The count of the term, entered with 0 when new.
  uint32_t& count_slot(std::string_view term);
  void grow_index(size_t capacity);
  // A table that lies in bytes made one of its own.
  void own();

  std::string text_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;  // entry numbers, kNoEntry for a free slot; a power of two long
  // A table read in place: the bytes it lies in and where its blocks are.
  std::shared_ptr<const std::string> laid_;
  const char* laid_entry_bytes_ = nullptr;
  const char* laid_index_bytes_ = nullptr;
  std::string_view laid_text_;
  size_t laid_entries_ = 0;
  size_t laid_index_size_ = 0;
};

static_assert(std::forward_iterator<TermTable::Iterator>);

}  // namespace tavolin::token_corpus
