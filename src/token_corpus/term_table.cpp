#include "token_corpus/term_table.hpp"

#include <bit>
#include <cstring>

#include "util/hash_mix.hpp"

namespace tavolin::token_corpus {
namespace {

uint64_t load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint64_t load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The bytes under eight at the term's end as one word: two overlapping
// loads or three single bytes, the length telling the cases apart.
uint64_t tail_word(const char* p, size_t n) {
  if (n >= 4) return load32(p) << 32 | load32(p + n - 4);
  if (n == 0) return 0;
  return uint64_t{static_cast<unsigned char>(p[0])} << 16 | uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
         static_cast<unsigned char>(p[n - 1]);
}

// Every occurrence of every term is hashed, inline. Terms are short: a
// multiply per eight bytes, then a finish that spreads every byte into the
// low bits the slot is taken from. Equal terms hash alike; the slot's text
// decides a match.
uint32_t hash_of(std::string_view term) {
  constexpr uint64_t kMultiplier = util::kGoldenMultiplier;
  const char* p = term.data();
  size_t n = term.size();
  uint64_t h = (n + 1) * kMultiplier;
  for (; n >= 8; p += 8, n -= 8) h = std::rotl((h ^ load64(p)) * kMultiplier, 29);
  return static_cast<uint32_t>(util::spread_bits((h ^ tail_word(p, n)) * kMultiplier));
}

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
  const uint32_t hash = hash_of(term);
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = index_[slot];
    if (entry == kNoEntry || (entries_[entry].hash == hash && term_of(entries_[entry]) == term)) return entry;
  }
}

uint32_t& TermTable::count_slot(std::string_view term) {
  if (index_capacity(entries_.size() + 1) > index_.size()) grow_index(index_capacity(entries_.size() + 1));
  const size_t mask = index_.size() - 1;
  const uint32_t hash = hash_of(term);
  size_t slot = hash & mask;
  for (; index_[slot] != kNoEntry; slot = (slot + 1) & mask) {
    Entry& entry = entries_[index_[slot]];
    if (entry.hash == hash && term_of(entry) == term) return entry.count;
  }
  index_[slot] = static_cast<uint32_t>(entries_.size());
  entries_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(term.size()), 0, hash});
  text_.append(term);
  return entries_.back().count;
}

// The entries are placed by their kept hashes; no term is hashed again.
void TermTable::grow_index(size_t capacity) {
  index_.assign(capacity, kNoEntry);
  const size_t mask = capacity - 1;
  for (size_t e = 0; e < entries_.size(); ++e) {
    size_t slot = entries_[e].hash & mask;
    while (index_[slot] != kNoEntry) slot = (slot + 1) & mask;
    index_[slot] = static_cast<uint32_t>(e);
  }
}

}  // namespace tavolin::token_corpus
