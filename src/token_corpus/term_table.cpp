#include "token_corpus/term_table.hpp"

#include <bit>
#include <functional>

namespace tavolin::token_corpus {
namespace {

size_t hash_of(std::string_view term) { return std::hash<std::string_view>{}(term); }

// Slots for `entries` entries with at most half of them taken.
size_t index_capacity(size_t entries) { return std::bit_ceil(std::max<size_t>(8, entries * 2)); }

}  // namespace

void TermTable::reserve(size_t terms, size_t bytes) {
  text_.reserve(bytes);
  entries_.reserve(terms);
  if (index_capacity(terms) > index_.size()) grow_index(index_capacity(terms));
}

void TermTable::add(std::string_view term, uint32_t n) { count_slot(term) += n; }

void TermTable::assign(std::string_view term, uint32_t n) { count_slot(term) = n; }

std::optional<uint32_t> TermTable::find(std::string_view term) const {
  const uint32_t entry = slot_of(term);
  if (entry == kNoEntry) return std::nullopt;
  return entries_[entry].count;
}

std::pair<std::string_view, uint32_t> TermTable::entry_at(size_t index) const {
  const Entry& entry = entries_[index];
  return {term_of(entry), entry.count};
}

uint32_t TermTable::slot_of(std::string_view term) const {
  if (index_.empty()) return kNoEntry;
  const size_t mask = index_.size() - 1;
  for (size_t slot = hash_of(term) & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = index_[slot];
    if (entry == kNoEntry || term_of(entries_[entry]) == term) return entry;
  }
}

uint32_t& TermTable::count_slot(std::string_view term) {
  if (index_capacity(entries_.size() + 1) > index_.size()) grow_index(index_capacity(entries_.size() + 1));
  const size_t mask = index_.size() - 1;
  size_t slot = hash_of(term) & mask;
  for (; index_[slot] != kNoEntry; slot = (slot + 1) & mask) {
    Entry& entry = entries_[index_[slot]];
    if (term_of(entry) == term) return entry.count;
  }
  index_[slot] = static_cast<uint32_t>(entries_.size());
  entries_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(term.size()), 0});
  text_.append(term);
  return entries_.back().count;
}

void TermTable::grow_index(size_t capacity) {
  index_.assign(capacity, kNoEntry);
  const size_t mask = capacity - 1;
  for (size_t e = 0; e < entries_.size(); ++e) {
    size_t slot = hash_of(term_of(entries_[e])) & mask;
    while (index_[slot] != kNoEntry) slot = (slot + 1) & mask;
    index_[slot] = static_cast<uint32_t>(e);
  }
}

}  // namespace tavolin::token_corpus
