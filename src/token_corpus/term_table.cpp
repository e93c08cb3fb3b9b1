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
  own();
  text_.reserve(bytes);
  entries_.reserve(terms);
  if (index_capacity(terms) > index_.size()) grow_index(index_capacity(terms));
}

void TermTable::add(std::string_view term, uint32_t n) { count_slot(term) += n; }

void TermTable::assign(std::string_view term, uint32_t n) { count_slot(term) = n; }

std::optional<uint32_t> TermTable::find(std::string_view term) const {
  const uint32_t found = slot_of(term);
  if (found == kNoEntry) return std::nullopt;
  return entry(found).count;
}

TermTable::Entry TermTable::entry(size_t index) const {
  if (!laid_) return entries_[index];
  Entry out;
  std::memcpy(&out, laid_entry_bytes_ + index * sizeof(Entry), sizeof out);
  return out;
}

uint32_t TermTable::index_slot(size_t slot) const {
  if (!laid_) return index_[slot];
  uint32_t out;
  std::memcpy(&out, laid_index_bytes_ + slot * sizeof out, sizeof out);
  return out;
}

std::pair<std::string_view, uint32_t> TermTable::entry_at(size_t index) const {
  const Entry found = entry(index);
  return {term_of(found), found.count};
}

uint32_t TermTable::slot_of(std::string_view term) const {
  if (index_size() == 0) return kNoEntry;
  const size_t mask = index_size() - 1;
  const uint32_t hash = hash_of(term);
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t at = index_slot(slot);
    if (at == kNoEntry) return kNoEntry;
    const Entry candidate = entry(at);
    if (candidate.hash == hash && term_of(candidate) == term) return at;
  }
}

uint32_t& TermTable::count_slot(std::string_view term) {
  own();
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

void TermTable::own() {
  if (!laid_) return;
  text_.assign(laid_text_);
  entries_.resize(laid_entries_);
  if (laid_entries_ > 0) std::memcpy(entries_.data(), laid_entry_bytes_, laid_entries_ * sizeof(Entry));
  index_.resize(laid_index_size_);
  if (laid_index_size_ > 0) std::memcpy(index_.data(), laid_index_bytes_, laid_index_size_ * sizeof(uint32_t));
  laid_.reset();
}

size_t TermTable::layout_bytes() const {
  return 3 * sizeof(uint32_t) + size() * sizeof(Entry) + index_size() * sizeof(uint32_t) + text().size();
}

void TermTable::append_layout(std::string& out) const {
  const uint32_t counts[3] = {static_cast<uint32_t>(size()), static_cast<uint32_t>(index_size()),
                              static_cast<uint32_t>(text().size())};
  out.append(reinterpret_cast<const char*>(counts), sizeof counts);
  if (laid_) {
    out.append(laid_entry_bytes_, laid_entries_ * sizeof(Entry));
    out.append(laid_index_bytes_, laid_index_size_ * sizeof(uint32_t));
  } else {
    out.append(reinterpret_cast<const char*>(entries_.data()), entries_.size() * sizeof(Entry));
    out.append(reinterpret_cast<const char*>(index_.data()), index_.size() * sizeof(uint32_t));
  }
  out.append(text());
}

std::optional<TermTable> TermTable::from_layout(std::shared_ptr<const std::string> bytes, size_t& at) {
  const std::string_view all(*bytes);
  size_t cursor = at;
  const auto take = [&](size_t n) -> std::optional<std::string_view> {
    if (all.size() - cursor < n) return std::nullopt;
    const std::string_view out = all.substr(cursor, n);
    cursor += n;
    return out;
  };
  uint32_t counts[3];
  const std::optional<std::string_view> head = take(sizeof counts);
  if (!head) return std::nullopt;
  std::memcpy(counts, head->data(), sizeof counts);
  const auto [entries, slots, text_size] = counts;
  // Half the slots at most are taken, so every probe ends at a free one; a
  // table never added to has no index.
  if (slots == 0 ? entries != 0 : !std::has_single_bit(slots) || slots / 2 < entries) return std::nullopt;
  const std::optional<std::string_view> entry_bytes = take(size_t{entries} * sizeof(Entry));
  const std::optional<std::string_view> index_bytes = entry_bytes ? take(size_t{slots} * sizeof(uint32_t)) : std::nullopt;
  const std::optional<std::string_view> text = index_bytes ? take(text_size) : std::nullopt;
  if (!text) return std::nullopt;
  TermTable table;
  table.laid_ = std::move(bytes);
  table.laid_entry_bytes_ = entry_bytes->data();
  table.laid_index_bytes_ = index_bytes->data();
  table.laid_text_ = *text;
  table.laid_entries_ = entries;
  table.laid_index_size_ = slots;
  // Each entry names bytes of the text and its term's hash, and is met
  // probing from its hash's slot before a free slot or an equal term; with
  // as many taken slots as entries, each entry then has its own slot.
  size_t taken = 0;
  for (size_t slot = 0; slot < slots; ++slot) {
    const uint32_t e = table.index_slot(slot);
    if (e == kNoEntry) continue;
    if (e >= entries) return std::nullopt;
    ++taken;
  }
  if (taken != entries) return std::nullopt;
  const size_t mask = slots - 1;
  for (uint32_t e = 0; e < entries; ++e) {
    const Entry own = table.entry(e);
    if (own.offset > text->size() || own.size > text->size() - own.offset) return std::nullopt;
    const std::string_view term = table.term_of(own);
    if (hash_of(term) != own.hash) return std::nullopt;
    for (size_t slot = own.hash & mask;; slot = (slot + 1) & mask) {
      const uint32_t held = table.index_slot(slot);
      if (held == e) break;
      if (held == kNoEntry) return std::nullopt;
      const Entry other = table.entry(held);
      if (other.hash == own.hash && table.term_of(other) == term) return std::nullopt;
    }
  }
  at = cursor;
  return table;
}

}  // namespace tavolin::token_corpus
