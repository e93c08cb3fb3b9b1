#include "identifiers/identifiers.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>

#include "types/identifier_set.hpp"
#include "types/identifiers.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::identifiers {

namespace {

bool is_lower_word(std::string_view word) {
  return std::none_of(word.begin(), word.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
}

// The distinct words of a text in first-seen order, through an open table of
// views that grows by doubling. Kept per thread between calls: a slot counts
// only when stamped with the present call, so nothing is cleared.
class DistinctWords {
 public:
  // The words, then their hashes.
  std::pair<std::span<const std::string_view>, std::span<const uint64_t>> of(std::string_view text, size_t min_len) {
    words_.clear();
    hashes_.clear();
    if (++stamp_ == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      stamp_ = 1;
    }
    for_each_identifier(text, min_len, [&](std::string_view word) { add(word); });
    return {words_, hashes_};
  }

 private:
  struct Slot {
    uint32_t stamp = 0;
    uint32_t word = 0;  // place in words_
  };

  void add(std::string_view word) {
    if ((words_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    const uint64_t hash = types::word_hash(word);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i].stamp != stamp_) {
        slots_[i] = {stamp_, static_cast<uint32_t>(words_.size())};
        words_.push_back(word);
        hashes_.push_back(hash);
        return;
      }
      if (words_[slots_[i].word] == word) return;
    }
  }

  void grow() {
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    for (uint32_t k = 0; k < words_.size(); ++k) {
      size_t i = hashes_[k] & mask;
      while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
      slots_[i] = {stamp_, k};
    }
  }

  std::vector<std::string_view> words_;
  std::vector<uint64_t> hashes_;  // of words_, one for one
  std::vector<Slot> slots_;
  uint32_t stamp_ = 0;
};

}  // namespace

types::IdentifierSet identifier_set(std::string_view text, size_t min_len) {
  thread_local DistinctWords distinct;
  const auto [words, hashes] = distinct.of(text, min_len);
  return types::IdentifierSet::of_distinct(words, hashes);
}

std::optional<std::string> keep_long_match(std::string_view text, size_t& from, size_t min_len) {
  const util::Regex& pattern = types::IDENTIFIER_RE.regex();
  while (from <= text.size()) {
    std::optional<util::RegexMatch> m = pattern.find(text, from);
    if (!m) break;
    // A match is never empty: it starts with an ASCII letter or "_".
    from = m->end;
    if (m->end - m->start >= min_len) return std::string(m->text(text));
  }
  from = text.size() + 1;
  return std::nullopt;
}

std::vector<std::string> identifier_list(std::string_view text, size_t min_len) {
  std::vector<std::string> out;
  size_t from = 0;
  while (std::optional<std::string> word = keep_long_match(text, from, min_len)) out.push_back(std::move(*word));
  return out;
}

std::vector<std::string> lowered_identifier_list(std::string_view text, size_t min_len) {
  std::vector<std::string> words = identifier_list(text, min_len);
  for (std::string& word : words)
    if (!is_lower_word(word)) word = util::unicode_lower(word);
  return words;
}

bool is_lower_case(const types::IdentifierSet& words) { return std::ranges::all_of(words, is_lower_word); }

types::IdentifierSet lowered_set(const types::IdentifierSet& words) {
  const types::IdentifierSet* sets[] = {&words};
  return lowered_union(sets);
}

types::IdentifierSet lowered_union(std::span<const types::IdentifierSet* const> sets) {
  // Words already lower case are taken in place; a deque keeps the lowered
  // copies where the views into them point.
  std::deque<std::string> lowered;
  std::vector<std::string_view> words;
  for (const types::IdentifierSet* set : sets)
    for (std::string_view word : *set)
      words.push_back(is_lower_word(word) ? word : std::string_view(lowered.emplace_back(util::unicode_lower(word))));
  return types::IdentifierSet(std::span<const std::string_view>(words));
}

bool holds_lowered(const types::IdentifierSet& words, std::string_view lower_word) {
  if (words.contains(lower_word)) return true;
  return std::ranges::any_of(words, [&](std::string_view word) {
    return !is_lower_word(word) && util::unicode_lower(word) == lower_word;
  });
}

}  // namespace tavolin::identifiers
